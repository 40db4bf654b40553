#pragma once
// Replaces the install folder with the contents of a verified package (a tar.gz of that
// folder): unpacked beside it, then swapped in by rename; the previous folder stays as
// "<folder>.old" until the next update.
#include <filesystem>

#include "base/result.hpp"

namespace korvane::updater {

Result<void> install_package(const std::filesystem::path& package, const std::filesystem::path& install_dir);

}  // namespace korvane::updater
