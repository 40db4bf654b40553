/*
 * Reads a release manifest for one platform and parses and orders versions by semantic-versioning
 * precedence. Manifest parsing uses the version parser only as a check and keeps the version as
 * text, so a caller parses it again to compare. The comparison reads three core numbers without
 * checking, so it must be given versions that the parser returned. Bad input comes back as an
 * error or an empty value.
 */
#include "updater/manifest.hpp"

#include <sys/utsname.h>

#include <charconv>

#include <fmt/format.h>

namespace korvane::updater {

using nlohmann::json;

namespace {

// "0" and "10" pass; "" and "07" do not.
bool is_number(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos && (s.size() == 1 || s[0] != '0');
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", which lets parse_version refuse it. The
// pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A member of another type, null included, counts as absent. The contains check must come first,
// since a const json may not be indexed with a missing key.
std::optional<std::string> text_member(const json& o, const char* key) {
  if (o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut before looking for a dash because it may hold one itself, as in
  // "1.2.3+a-b".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  // Only the first dash separates: "1.2.3-rc-1.2" has the identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (auto p : split(text.substr(dash + 1), '.')) {
      if (p.empty()) return std::nullopt;
      v.pre.emplace_back(p);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts) {
    unsigned long long n = 0;
    // is_number makes sure that the whole part is digits, and from_chars then reports a number too
    // large for the type.
    if (!is_number(p) || std::from_chars(p.data(), p.data() + p.size(), n).ec != std::errc{}) return std::nullopt;
    v.core.push_back(n);
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  // A pre-release is older than its release; identifiers compare numerically when both are numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    bool xn = is_number(x), yn = is_number(y);
    // Digits are compared as text, so their length cannot overflow anything. Without leading zeros
    // the shorter one is smaller: "9" is below "10".
    if (xn && yn) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    // A numeric identifier ranks below a textual one: "1.0.0-1" is older than "1.0.0-alpha".
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // With all shared identifiers equal, the longer list is newer: "alpha" is older than "alpha.1".
  return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string platform_key() {
  utsname u{};
  std::string machine = uname(&u) == 0 ? u.machine : "x86_64";
  return "linux-" + machine;
}

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
  // The last argument turns exceptions off; broken text yields a discarded value instead.
  json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("the release manifest is not JSON");
  Release r;
  auto version = text_member(m, "version");
  if (!version || !parse_version(*version)) {
    return fail(fmt::format("the release manifest's version `{}` does not parse", version.value_or("")));
  }
  r.version = *version;
  if (r.version.starts_with('v')) r.version.erase(0, 1);
  r.notes = text_member(m, "notes");
  r.date = text_member(m, "pub_date");
  const json* entry = nullptr;
  if (m.contains("platforms") && m["platforms"].is_object() && m["platforms"].contains(platform)) {
    entry = &m["platforms"][std::string(platform)];
  }
  if (!entry || !entry->is_object()) return fail(fmt::format("the release manifest has no entry for {}", platform));
  auto url = text_member(*entry, "url");
  auto signature = text_member(*entry, "signature");
  if (!url || url->empty() || !signature || signature->empty()) {
    return fail(fmt::format("the release manifest's entry for {} has no url or signature", platform));
  }
  r.url = *url;
  r.signature = *signature;
  // Moved last, because `entry` points into `m`.
  r.entry = std::move(m);
  return r;
}

}  // namespace korvane::updater
