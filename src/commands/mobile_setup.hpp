#pragma once
// What the mobile setup page checks of this machine itself: whether the mobile bridge's port is
// reachable from other machines at all, and the addresses and firewall a phone would meet. Each
// check runs one program as an argv list with a time limit; a program that is missing or fails
// gives "unknown" (or no address) rather than an error.
//
// Thread: `diagnose_mobile` runs child programs; it is meant for the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/proc.hpp"

namespace korvane::commands {

struct MobileDiagnosis {
  std::optional<std::string> tailscale_ip;  ///< first IPv4 of `tailscale ip -4`
  std::optional<std::string> lan_ip;        ///< first global IPv4 of `ip -4 -o addr show scope global`
  /// "inactive", "active", "not managed" (no ufw) or "unknown" (ufw could not tell, e.g. not root)
  std::string firewall;
  /// Where the port is listened on, from `ss -ltn`: "all" (some address other machines reach),
  /// "loopback" (only this machine), "absent" (not listened on) or "unknown" (ss failed).
  std::string bridge_listen;
};

/// {"tailscaleIp", "lanIp", "firewall", "bridgeListen"} in that order; missing addresses are null.
nlohmann::ordered_json to_json(const MobileDiagnosis& d);

std::optional<std::string> first_ipv4(std::string_view text);
std::optional<std::string> global_ipv4(std::string_view ip_addr_output);
std::string firewall_state(std::string_view ufw_status_output);
std::string listen_scope(std::string_view ss_output, std::uint16_t port);

/// Runs a program (argv[0] looked up on PATH) or says it is not installed (nullopt).
using ProgramRunner = std::function<std::optional<Result<proc::RunOutput>>(const std::vector<std::string>& argv)>;
ProgramRunner system_runner();

MobileDiagnosis diagnose_mobile(std::uint16_t port, const ProgramRunner& run);

}  // namespace korvane::commands
