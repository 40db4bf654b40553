/*
 * Finds the user's folders and replaces files so that a crash does not lose the old content. The
 * usual path writes a temporary in the target's own folder, syncs it where asked, and renames it
 * over the target. User files are first resolved through symbolic links, and one with several hard
 * links is instead rewritten in place, guarded by a copy of its old content. The name endings link
 * the writers to the leftover sweep: ".tmp" may be partial and is removed, while ".old" is whole
 * and is kept.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/fd.hpp"
#include "base/token.hpp"

namespace korvane::fs {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // A return of 0 with a null result means the user has no entry, so both are checked. pw_dir
  // points into buf, and the returned path copies it before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

std::filesystem::path config_dir() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home ? std::filesystem::path(home) : temp_dir();
  return base / ".config" / "korvane";
}

std::filesystem::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

namespace {

using Fd = UniqueFd;

// For "/a/conf" this gives "/a/.conf.", 12 random characters and ".tmp". Staying in the target's
// folder keeps the later rename within one directory.
std::filesystem::path hidden_temp_name(const std::filesystem::path& target) {
  // 12 random characters make a collision with another writer practically impossible; O_EXCL
  // still refuses one, and the caller retries with a new name.
  return target.parent_path() / ("." + target.filename().string() + "." + random_token().substr(0, 12) + ".tmp");
}

}  // namespace

// The rename acts on the name itself, so a target that is a symbolic link is replaced by a regular
// file; replace_user_file is the variant that follows links.
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view data, ReplaceOptions options) {
  std::filesystem::path tmp;
  Fd file;
  if (options.mode == ReplaceMode::HiddenSynced) {
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
      tmp = hidden_temp_name(target);
      file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
      if (file.fd < 0 && errno != EEXIST) break;
    }
  } else {
    tmp = target;
    tmp += ".tmp";
    file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.permissions);
  }
  if (file.fd < 0) return fail("create tmp: " + os_error(errno));

  // Callers build the error text in the argument, so errno is read before unlink can change it.
  const auto abandon = [&](std::string text) {
    ::unlink(tmp.c_str());
    return fail(std::move(text));
  };
  // The umask or an older file of the same name may have given other bits.
  if (::fchmod(file.fd, options.permissions) != 0) return abandon("create tmp: " + os_error(errno));

  if (auto written = send_all(file.fd, data); !written) return abandon("write tmp: " + written.error());
  // Syncing before the rename keeps the target's name from pointing at content that a crash could
  // still lose.
  if (options.mode != ReplaceMode::FixedName && ::fsync(file.fd) != 0) return abandon("sync tmp: " + os_error(errno));
  // Close can report a late write error, so it is checked before the rename. The descriptor is
  // then set to -1 in both outcomes, or the destructor would close that number a second time.
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return abandon("write tmp: " + os_error(errno));
  }
  file.fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon("rename: " + os_error(errno));
  return ok();
}

// The result is not normalized: "/home/f" linking to "../dotfiles/f" gives "/home/../dotfiles/f".
// The hop limit ends a cycle of links, and an error returns the path reached so far.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path real = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(real, ec)) break;
    const std::filesystem::path next = std::filesystem::read_symlink(real, ec);
    if (ec) break;
    real = next.is_absolute() ? next : real.parent_path() / next;
  }
  return real;
}

namespace {

constexpr std::string_view kUserTempInfix = ".korvane-";
constexpr std::string_view kUserTempSuffix = ".tmp";
constexpr std::string_view kOldCopySuffix = ".old";

// For "/home/conf" this is ".conf.korvane-". The creator and the sweep share it, so a change here
// leaves older temporaries unswept.
std::string user_temp_prefix(const std::filesystem::path& real) {
  return "." + real.filename().string() + std::string(kUserTempInfix);
}

// A new or renamed entry is sure to outlast a crash only once its folder is synced. This is best
// effort, as failures are ignored. An empty folder, from a bare file name, means the current one.
void sync_folder(const std::filesystem::path& folder) {
  Fd dir;
  dir.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
}

void reached(RewriteStep step) {
  if (rewrite_step_hook) rewrite_step_hook(step);
}

// Reads from the current offset and leaves it at the end of the file, so a caller that then writes
// through the same descriptor must rewind.
Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A fresh private file beside `real` named "." + name + ".korvane-" + 12 random characters +
// `suffix`; O_EXCL refuses a name taken meanwhile, and another is tried.
Result<std::filesystem::path> create_private_beside(const std::filesystem::path& real, std::string_view suffix,
                                                    Fd& file) {
  std::filesystem::path path;
  // `file` must come in empty: with an open descriptor the loop is skipped and an empty path
  // returned. On success `file` owns the new descriptor.
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    path = real.parent_path() / (user_temp_prefix(real) + random_token().substr(0, 12) + std::string(suffix));
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0 && errno != EEXIST) break;
  }
  if (file.fd < 0) return fail(os_error(errno));
  return path;
}

std::unexpected<ReplaceFailure> step_failed(ReplaceStep step, std::string reason) {
  return std::unexpected(ReplaceFailure{step, std::move(reason)});
}

// A rename would give this name a new inode and leave every other name with the old content, so
// the new content goes into the file itself. Since a crash in the middle of that write would cut
// the only copy, the old content is first made whole on disk beside it.
std::expected<void, ReplaceFailure> rewrite_in_place(const std::filesystem::path& real, std::string_view data,
                                                     const UserFileOptions& options) {
  // One descriptor serves to read the old content and write the new. It is opened without O_TRUNC,
  // so the old bytes stay until the copy is secured.
  Fd file(::open(real.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) return step_failed(ReplaceStep::Write, os_error(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return step_failed(ReplaceStep::Write, os_error(errno));
  if (!S_ISREG(st.st_mode)) return step_failed(ReplaceStep::Write, os_error(EINVAL));
  auto old = read_all(file.fd);
  if (!old) return step_failed(ReplaceStep::Write, old.error());

  const std::filesystem::path folder = real.parent_path();
  Fd copy;
  auto tmp = create_private_beside(real, kUserTempSuffix, copy);
  if (!tmp) return step_failed(ReplaceStep::CreateTmp, tmp.error());
  const auto abandon_copy = [&](ReplaceStep step, std::string reason) {
    copy.reset();
    ::unlink(tmp->c_str());
    return step_failed(step, std::move(reason));
  };
  if (auto written = send_all(copy.fd, *old); !written) return abandon_copy(ReplaceStep::Write, written.error());
  if (::fsync(copy.fd) != 0) return abandon_copy(ReplaceStep::Sync, os_error(errno));
  if (copy.reset() != 0) return abandon_copy(ReplaceStep::Write, os_error(errno));
  reached(RewriteStep::CopyWritten);
  // Its own name tells the sweep that it is whole; link() refuses a name that is taken.
  std::filesystem::path kept;
  for (int attempt = 0; attempt < 16 && kept.empty(); ++attempt) {
    const auto name = folder / (user_temp_prefix(real) + random_token().substr(0, 12) + std::string(kOldCopySuffix));
    if (::link(tmp->c_str(), name.c_str()) == 0) kept = name;
    else if (errno != EEXIST) break;
  }
  if (kept.empty()) return abandon_copy(ReplaceStep::Rename, os_error(errno));
  ::unlink(tmp->c_str());
  // The copy's name must be on disk before the first byte of the file is overwritten.
  sync_folder(folder);
  reached(RewriteStep::CopyKept);

  // The bits change before any new byte is written, so a secret never sits under the old, wider
  // ones. The content is still untouched here, so the copy can go on failure.
  if (options.force_permissions && ::fchmod(file.fd, options.new_permissions) != 0) {
    ::unlink(kept.c_str());
    return step_failed(ReplaceStep::Write, os_error(errno));
  }
  // read_all left the offset at the end; without the rewind the new content would follow the old.
  if (::lseek(file.fd, 0, SEEK_SET) != 0) {
    ::unlink(kept.c_str());
    return step_failed(ReplaceStep::Write, os_error(errno));
  }
  // From here on a failure leaves the copy: the file may already hold part of the new content.
  const std::size_t half = data.size() / 2;
  // The split exists for the HalfWritten step. Five bytes go as two and then three.
  if (auto written = send_all(file.fd, data.substr(0, half)); !written)
    return step_failed(ReplaceStep::Write, written.error());
  reached(RewriteStep::HalfWritten);
  if (auto written = send_all(file.fd, data.substr(half)); !written)
    return step_failed(ReplaceStep::Write, written.error());
  // Cuts the old tail: 4 new bytes over 10 old ones leave bytes 4 to 9 in place until here.
  if (::ftruncate(file.fd, static_cast<off_t>(data.size())) != 0)
    return step_failed(ReplaceStep::Write, os_error(errno));
  // The new content must be on disk before the copy is removed, or a crash could lose both.
  if (::fsync(file.fd) != 0) return step_failed(ReplaceStep::Sync, os_error(errno));
  reached(RewriteStep::NewSynced);
  ::unlink(kept.c_str());
  sync_folder(folder);
  return {};
}

}  // namespace

void (*rewrite_step_hook)(RewriteStep) = nullptr;

std::string ReplaceFailure::text() const {
  switch (step) {
    case ReplaceStep::CreateTmp:
      return "create tmp: " + reason;
    case ReplaceStep::Write:
      return "write: " + reason;
    case ReplaceStep::Sync:
      return "sync: " + reason;
    case ReplaceStep::Rename:
      return "rename: " + reason;
  }
  return reason;
}

Result<void> replace_user_file(const std::filesystem::path& target, std::string_view data, UserFileOptions options) {
  auto replaced = replace_user_file_steps(target, data, options);
  if (!replaced) return fail(replaced.error().text());
  return ok();
}

// Picks the method by what the resolved path names: several hard links lead to the in-place
// rewrite, anything else to a temporary and a rename.
std::expected<void, ReplaceFailure> replace_user_file_steps(const std::filesystem::path& target, std::string_view data,
                                                            UserFileOptions options) {
  const std::filesystem::path real = link_target(target);
  unsigned mode = options.new_permissions;
  struct stat st {};
  // A folder counts as not existing here, so it takes the temporary's path and fails at the
  // rename.
  const bool existed = ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (existed && st.st_nlink > 1) return rewrite_in_place(real, data, options);
  // The mask drops the file type: 0100640 becomes 0640. Set-id and sticky bits are kept.
  if (existed && !options.force_permissions) mode = st.st_mode & 07777;

  // Private from the first byte: until the rename it may hold all of a secret-bearing file.
  const std::filesystem::path folder = real.parent_path();
  Fd file;
  auto created = create_private_beside(real, kUserTempSuffix, file);
  if (!created) return step_failed(ReplaceStep::CreateTmp, created.error());
  const std::filesystem::path tmp = *created;
  const auto abandon = [&](ReplaceStep step, std::string reason) {
    file.reset();
    ::unlink(tmp.c_str());
    return step_failed(step, std::move(reason));
  };
  if (auto written = send_all(file.fd, data); !written) return abandon(ReplaceStep::Write, written.error());
  if (::fsync(file.fd) != 0) return abandon(ReplaceStep::Sync, os_error(errno));
  // The owner and group a shared file had stay where the system lets us keep them; else ours.
  if (existed && ::fchown(file.fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
    return abandon(ReplaceStep::Write, os_error(errno));
  // This follows fchown because a change of owner can clear the set-id bits, and follows the write
  // so that partial content stays at 0600.
  if (::fchmod(file.fd, mode) != 0) return abandon(ReplaceStep::Write, os_error(errno));
  if (file.reset() != 0) return abandon(ReplaceStep::Write, os_error(errno));
  // Renaming over `real` rather than `target` is what keeps a symbolic link a link.
  if (::rename(tmp.c_str(), real.c_str()) != 0) return abandon(ReplaceStep::Rename, os_error(errno));
  sync_folder(folder);
  return {};
}

void remove_user_file_leftovers(const std::filesystem::path& target,
                                std::initializer_list<std::filesystem::path> legacy) {
  const std::filesystem::path real = link_target(target);
  const std::filesystem::path folder = real.parent_path().empty() ? "." : real.parent_path();
  const auto remove_if_ours = [](const std::filesystem::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is never taken for the regular file it leads to.
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) ::unlink(p.c_str());
  };
  for (const auto& path : legacy) remove_if_ours(path);
  const std::string prefix = user_temp_prefix(real);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "conf" the length is 14 + 12 + 4 = 30. The exact length also spares temporaries of a
    // file named "conf.korvane-x", which start with the same prefix but are 40 long.
    if (name.size() == prefix.size() + 12 + kUserTempSuffix.size() && name.starts_with(prefix) &&
        name.ends_with(kUserTempSuffix))
      remove_if_ours(it->path());
  }
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return fail(os_error(errno));
  return read_all(file.fd);
}

}  // namespace korvane::fs
