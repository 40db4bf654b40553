/*
 * Carries an update through three steps tied together by a number, the rid. check() asks the
 * endpoints in turn, stores a newer release in held_ and hands out its rid. download() looks that
 * rid up, streams the package into a temporary file, verifies it and records the path in the same
 * entry. install() takes only an entry with such a path and drops the entry once it succeeds. The
 * mutex guards held_ and next_rid_ but is not held during a transfer or an install, so those steps
 * first copy what they need out of the map.
 */
#include "updater/updater.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "updater/https.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace korvane::updater {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxManifest = 1 << 20;
// A manifest is small: a server still sending one after this is not going to finish it.
constexpr std::chrono::milliseconds kManifestDeadline = std::chrono::seconds(60);
constexpr const char* kNotConfigured = "updater not configured";
}  // namespace

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

bool Updater::configured() const { return !settings_.endpoints.empty() && !settings_.pubkey.empty(); }

Result<json> Updater::check() {
  // Without a key nothing downloaded could be checked, so nothing is offered either.
  if (!configured()) return fail(kNotConfigured);
  // Parsed only to fail early, before any request; download() parses the key again for the
  // verification.
  if (auto key = parse_public_key(settings_.pubkey); !key) return fail(key.error());
  auto current = parse_version(settings_.current_version);
  if (!current) return fail(fmt::format("the application's version `{}` does not parse", settings_.current_version));
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    Deadlines manifest = settings_.deadlines;
    // A whole deadline from the settings wins. The default goes into a copy, so download() does
    // not inherit it for the package.
    if (manifest.whole == Deadlines::ms::zero()) manifest.whole = kManifestDeadline;
    auto text = https_get_text(endpoint, kMaxManifest, manifest);
    if (!text) {
      // Only a failed fetch moves on to the next endpoint. A manifest that arrives but is bad, or
      // offers nothing newer, ends the check with that result.
      last_error = text.error();
      continue;
    }
    auto release = parse_manifest(*text, settings_.platform);
    if (!release) return fail(release.error());
    // An equal version is no update either. The dereference relies on parse_manifest refusing a
    // version that does not parse.
    if (compare_versions(*parse_version(release->version), *current) <= 0) return json(nullptr);
    json meta = {{"currentVersion", settings_.current_version},
                 {"version", release->version},
                 {"date", release->date ? json(*release->date) : json(nullptr)},
                 {"body", release->notes ? json(*release->notes) : json(nullptr)},
                 {"rawJson", release->entry}};
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    meta["rid"] = rid;
    // The release is moved only now, because meta was filled from it above.
    held_[rid] = Held{std::move(*release), std::nullopt};
    return meta;
  }
  return fail(last_error);
}

Result<void> Updater::download(std::uint64_t rid, const Progress& progress) {
  Release release;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end()) return fail("no such update");
    release = it->second.release;
  }
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return fail(key.error());

  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "korvane-update-XXXXXX").string();
  // mkstemp creates the file and writes its unique name over the X's in pattern, so pattern is the
  // real path from here on.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("cannot store the downloaded update");
  ::close(fd);
  const fs::path file = pattern;
  auto drop = [&] { fs::remove(file, ec); };
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::optional<std::size_t> announced;
    std::size_t received = 0;
    Fetch f;
    f.deadlines = settings_.deadlines;
    f.on_start = [&](std::optional<std::size_t> length) {
      announced = length;
      if (progress)
        progress(json{{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    f.on_chunk = [&](std::string_view piece) -> Result<void> {
      received += piece.size();
      // Tested before the write: with 100 announced and 90 received, a piece of 20 makes 110 and
      // ends the transfer.
      if (announced && received > *announced) return fail("the update package is bigger than announced");
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!out) return fail("cannot store the downloaded update");
      if (progress) progress(json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
      return ok();
    };
    if (auto r = https_get(release.url, f); !r) {
      drop();
      return r;
    }
    // Closing flushes the last buffered bytes, so a late write error shows here and verify_file
    // reads the whole file.
    out.close();
    if (!out) {
      drop();
      return fail("cannot store the downloaded update");
    }
    if (announced && received != *announced) {
      drop();
      return fail("the update package is shorter than announced");
    }
  }
  // Finished means that the transfer ended, not that the package was accepted: the signature is
  // checked after it.
  if (progress) progress(json{{"event", "Finished"}});
  if (auto v = verify_file(*key, release.signature, file); !v) {
    drop();
    return v;
  }
  std::lock_guard lock(mutex_);
  auto& held = held_[rid];
  // A repeated download of the same rid replaces the earlier package file.
  if (held.verified) fs::remove(*held.verified, ec);
  held.verified = file;
  return ok();
}

Result<void> Updater::install(std::uint64_t rid) {
  fs::path package;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end()) return fail("no such update");
    if (!it->second.verified) return fail("the update has not been downloaded");
    package = *it->second.verified;
  }
  auto r = install_package(package, settings_.install_dir);
  // After a failure the entry and its package stay, so install() can be tried again with the same
  // rid. After a success the rid is unknown.
  if (r) {
    std::error_code ec;
    fs::remove(package, ec);
    std::lock_guard lock(mutex_);
    held_.erase(rid);
  }
  return r;
}

Result<void> Updater::download_and_install(std::uint64_t rid, const Progress& progress) {
  if (auto r = download(rid, progress); !r) return r;
  return install(rid);
}

}  // namespace korvane::updater
