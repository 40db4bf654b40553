/*
 * Unpacks a gzipped tar into a new hidden folder beside the install folder and swaps it in with
 * two renames. The installed folder is left alone until the package has been unpacked whole.
 * Unpacking checks an entry's names before writing it and stops at the first failure; the
 * installing function owns the staging folder, removes it on the returns that follow, and tries to
 * move the previous folder back if the second rename fails. Staging in the same parent lets the
 * swap be a rename and not a copy.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace korvane::updater {

namespace fs = std::filesystem;

namespace {

// Judges the text of the name alone, part by part: "a..b/c" passes, while "a/../b" is refused even
// though it would stay inside.
bool safe(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  return true;
}

// Unpacks `package` into the empty folder `into`; entries may not leave it.
Result<void> unpack(const fs::path& package, const fs::path& into) {
  // The deleters free both handles on each of the early returns below.
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entry names are checked below and then made absolute under `into`, so the check for
  // absolute names stays ours; writing through a symbolic link or a ".." is refused by libarchive.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(fmt::format("the update package cannot be read: {}", archive_error_string(in.get())));
  }
  int entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    // Only ARCHIVE_OK goes on; libarchive's warnings count as damage too.
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(fmt::format("the update package is damaged: {}", archive_error_string(in.get())));
    fs::path name = archive_entry_pathname(entry);
    // A hard link names another entry of the archive, so it gets the same check and the same
    // prefix as the entry's own name. Without the prefix it would be resolved against the working
    // directory.
    const char* hard = archive_entry_hardlink(entry);
    if (!safe(name) || (hard && !safe(hard))) {
      return fail(
          fmt::format("the update package holds an unsafe path `{}`", hard && safe(name) ? hard : name.string()));
    }
    const int type = archive_entry_filetype(entry);
    // The next header call skips the data of an entry passed over here, and such an entry is not
    // counted.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // no devices or fifos
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (hard) archive_entry_set_hardlink(entry, (into / hard).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return fail(fmt::format("the update cannot be unpacked: {}", archive_error_string(out.get())));
    }
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The offset goes along with each block, so holes in a sparse file keep their place.
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
        return fail(fmt::format("the update cannot be unpacked: {}", archive_error_string(out.get())));
      }
    }
    // The loop ends on anything but ARCHIVE_OK; only ARCHIVE_EOF means the entry's data came
    // through whole.
    if (r != ARCHIVE_EOF) return fail(fmt::format("the update package is damaged: {}", archive_error_string(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return fail(fmt::format("the update cannot be unpacked: {}", archive_error_string(out.get())));
    }
    ++entries;
  }
  // A package holding nothing but skipped kinds of entry also ends here, before the swap could
  // install an empty folder.
  if (entries == 0) return fail("the update package is empty");
  return ok();
}

}  // namespace

Result<void> install_package(const fs::path& package, const fs::path& install_dir) {
  // "/opt/app/" has no file name after its last slash, so parent_path turns it into "/opt/app".
  // Otherwise `parent` would be the install folder itself and staging would land inside it.
  const fs::path dir = install_dir.lexically_normal().has_filename() ? install_dir.lexically_normal()
                                                                     : install_dir.lexically_normal().parent_path();
  const fs::path parent = dir.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(fmt::format("the install folder {} does not exist", dir.string()));
  // Asked before unpacking, so that missing rights are reported before any work is done; the
  // renames below need write access to the parent.
  if (::access(parent.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0) {
    return fail(fmt::format("the install folder {} is not writable", dir.string()));
  }
  // For "/opt/app" this is "/opt/.app.new-XXXXXX". mkdtemp overwrites the X's in place, so
  // afterwards the string holds the real name.
  std::string pattern = (parent / ("." + dir.filename().string() + ".new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(fmt::format("the install folder {} is not writable", dir.string()));
  const fs::path staging = pattern;
  auto cleanup = [&] { fs::remove_all(staging, ec); };
  if (auto r = unpack(package, staging); !r) {
    cleanup();
    return r;
  }
  // A package that holds the folder itself (one top folder) or only its contents both work.
  fs::path root = staging;
  std::vector<fs::path> top;
  for (const auto& e : fs::directory_iterator(staging, ec)) top.push_back(e.path());
  // symlink_status does not follow links, so a lone link to a folder is not taken for the top
  // folder. A package with just "app/" gives staging/app as root; one with "bin" and "lib" keeps
  // staging.
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top[0], ec))) root = top[0];

  const fs::path old = parent / (dir.filename().string() + ".old");
  // A folder cannot be renamed onto one that still has contents, so the previous ".old" goes
  // first.
  fs::remove_all(old, ec);
  if (fs::rename(dir, old, ec); ec) {
    cleanup();
    return fail(fmt::format("the install folder {} cannot be replaced: {}", dir.string(), ec.message()));
  }
  if (fs::rename(root, dir, ec); ec) {
    std::error_code back;
    fs::rename(old, dir, back);
    cleanup();
    return fail(fmt::format("the install folder {} cannot be replaced: {}", dir.string(), ec.message()));
  }
  // Removes the emptied staging folder when its top folder was moved out; when staging itself was
  // moved, there is nothing left to remove and that is no error.
  cleanup();
  return ok();
}

}  // namespace korvane::updater
