// The listen address and the connection file through which the mobile-setup plugin learns the
// bridge's port and token.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "mobile/ws_bridge.hpp"

namespace korvane::mobile::ws_bridge {

std::string bind_addr() {
  const char* value = std::getenv("KORVANE_WS_BIND");
  if (value != nullptr && (std::strcmp(value, "0.0.0.0") == 0 || std::strcmp(value, "all") == 0)) return "0.0.0.0:0";
  return "127.0.0.1:0";
}

void write_info(std::uint16_t port, std::uint16_t http_port, const std::string& token) {
  const auto path = fs::config_dir() / "mobile-info.json";
  std::error_code ignored;  // a folder that cannot be made shows up as the write's failure
  std::filesystem::create_directories(path.parent_path(), ignored);

  const std::string text =
      fmt::format("{{\n  \"port\": {},\n  \"http_port\": {},\n  \"token\": \"{}\",\n  \"pid\": {}\n}}", port, http_port,
                  token, static_cast<unsigned>(::getpid()));
  // The file holds the bridge token: written beside and renamed into place so that it is 0600
  // from its first byte, whatever bits an older file had.
  auto written = fs::atomic_replace(path, text, {.mode = fs::ReplaceMode::HiddenSynced, .permissions = 0600});
  if (!written) {
    fmt::print(stderr, "[ws-bridge] info write failed: {}\n", written.error());
    return;
  }
  fmt::print(stderr, "[ws-bridge] info written: {}\n", path.string());
}

}  // namespace korvane::mobile::ws_bridge
