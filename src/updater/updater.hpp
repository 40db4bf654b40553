#pragma once
// The self-updater: asks the update endpoint for its release manifest, offers a newer version,
// downloads its package, accepts it only when its minisign signature verifies with the
// application's public key, and swaps it in for the install folder. Blocking calls: run them
// off the main thread. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "updater/https.hpp"
#include "updater/manifest.hpp"

namespace korvane::updater {

struct Settings {
  std::vector<std::string> endpoints;  // the first that answers is used
  std::string pubkey;                  // as stored in the application's configuration
  std::string current_version;
  std::filesystem::path install_dir;  // the folder an update replaces
  std::string platform = platform_key();
  /// For the manifest and the package; the manifest also has a deadline as a whole.
  Deadlines deadlines = {};
};

/// What the page hears while a package downloads, in order: {"event":"Started","data":
/// {"contentLength":N|null}}, one {"event":"Progress","data":{"chunkLength":N}} per chunk, then
/// {"event":"Finished"}.
using Progress = std::function<void(const nlohmann::json&)>;

class Updater {
 public:
  explicit Updater(Settings settings);

  bool configured() const;

  /// Null when no newer version is offered, else the update's metadata: {"rid", "currentVersion",
  /// "version", "date", "body", "rawJson"}.
  Result<nlohmann::json> check();
  /// Downloads and verifies the package of update `rid`.
  Result<void> download(std::uint64_t rid, const Progress& progress);
  /// Installs the verified package of update `rid`.
  Result<void> install(std::uint64_t rid);
  Result<void> download_and_install(std::uint64_t rid, const Progress& progress);

 private:
  struct Held {
    Release release;
    std::optional<std::filesystem::path> verified;
  };
  Settings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace korvane::updater
