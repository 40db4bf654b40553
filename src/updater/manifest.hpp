#pragma once
// The release manifest ("latest.json") and the versions it offers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::updater {

/// A version "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build" (a leading "v"
/// is allowed). Build metadata takes no part in ordering.
struct Version {
  std::vector<unsigned long long> core;  // three numbers
  std::vector<std::string> pre;          // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
/// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const Version& a, const Version& b);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
  nlohmann::json entry;  // the raw manifest
};

/// The key of this machine's entry under "platforms": "linux-x86_64", "linux-aarch64", ...
std::string platform_key();

/// Reads a manifest: {"version", "notes"?, "pub_date"?, "platforms": {KEY: {"url", "signature"}}}.
Result<Release> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace korvane::updater
