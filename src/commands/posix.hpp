#pragma once
// Small POSIX helpers the file and plugin commands share.
#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/fs.hpp"

namespace korvane::commands {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
/// An open directory stream that closes itself.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

/// errno's text in the commands' error form.
inline std::string last_error() { return fs::os_error(errno); }

}  // namespace korvane::commands
