/*
 * Finds out whether a phone could reach this machine by running `tailscale`, `ip`, `ufw` and `ss`
 * and reading their text. diagnose_mobile calls each through the runner it is given and hands the
 * output to a parser that splits it into lines and words. The parsers start no programs, so they
 * work on any sample text. Missing or unexpected output becomes an empty address or "unknown",
 * never an error.
 */
#include "commands/mobile_setup.hpp"

#include <arpa/inet.h>

#include <sstream>

namespace korvane::commands {

namespace {

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The views point into the caller's text, which must outlive them. A final line break adds no
// empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// "127.0.0.1", "127.x.y.z", "[::1]", "::1" and "[::ffff:127.0.0.1]" reach only this machine.
bool loopback(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (const auto pct = host.find('%'); pct != std::string::npos) host.resize(pct);
  if (host == "::1" || host == "localhost") return true;
  if (host.starts_with("::ffff:")) host = host.substr(7);
  return host.starts_with("127.") && is_ipv4(host);
}

}  // namespace

nlohmann::ordered_json to_json(const MobileDiagnosis& d) {
  nlohmann::ordered_json out;
  out["tailscaleIp"] = d.tailscale_ip ? nlohmann::ordered_json(*d.tailscale_ip) : nlohmann::ordered_json(nullptr);
  out["lanIp"] = d.lan_ip ? nlohmann::ordered_json(*d.lan_ip) : nlohmann::ordered_json(nullptr);
  out["firewall"] = d.firewall;
  out["bridgeListen"] = d.bridge_listen;
  return out;
}

std::optional<std::string> first_ipv4(std::string_view text) {
  for (const auto line : lines(text)) {
    for (const auto& w : words(line)) {
      if (is_ipv4(w)) return w;
    }
  }
  return std::nullopt;
}

std::optional<std::string> global_ipv4(std::string_view output) {
  // "2: eth0    inet 192.168.1.20/24 brd 192.168.1.255 scope global dynamic eth0 ..."
  for (const auto line : lines(output)) {
    const auto w = words(line);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i] != "inet") continue;
      const std::string address = w[i + 1].substr(0, w[i + 1].find('/'));
      if (is_ipv4(address) && !loopback(address)) return address;
    }
  }
  return std::nullopt;
}

std::string firewall_state(std::string_view output) {
  for (const auto line : lines(output)) {
    const auto w = words(line);
    if (w.size() >= 2 && w[0] == "Status:") {
      if (w[1] == "active") return "active";
      if (w[1] == "inactive") return "inactive";
    }
  }
  return "unknown";
}

std::string listen_scope(std::string_view output, std::uint16_t port) {
  // "LISTEN 0 4096 127.0.0.1:40123 0.0.0.0:*": the fourth column is the local address.
  const std::string suffix = ":" + std::to_string(port);
  bool found = false;
  for (const auto line : lines(output)) {
    const auto w = words(line);
    if (w.size() < 4 || !w[3].ends_with(suffix)) continue;
    found = true;
    // One reachable address settles the answer, while a loopback one does not, as a later line may
    // show the same port on another address.
    if (!loopback(w[3].substr(0, w[3].size() - suffix.size()))) return "all";
  }
  return found ? "loopback" : "absent";
}

ProgramRunner system_runner() {
  return [](const std::vector<std::string>& argv) -> std::optional<Result<proc::RunOutput>> {
    if (argv.empty() || !proc::which(argv.front())) return std::nullopt;
    proc::RunRequest req;
    req.argv = argv;
    // The parser looks for English words such as "Status:", which a translated message would not
    // contain.
    req.env = {{"LC_ALL", "C"}};
    req.timeout = std::chrono::milliseconds(5000);
    return proc::run(req);
  };
}

MobileDiagnosis diagnose_mobile(std::uint16_t port, const ProgramRunner& run) {
  const auto output = [&](const std::vector<std::string>& argv) -> std::optional<std::string> {
    auto r = run(argv);
    // Three layers: not installed, not run, or run with a failing status.
    if (!r || !*r || !(*r)->success()) return std::nullopt;
    return (*r)->out;
  };
  MobileDiagnosis d;
  if (auto out = output({"tailscale", "ip", "-4"})) d.tailscale_ip = first_ipv4(*out);
  if (auto out = output({"ip", "-4", "-o", "addr", "show", "scope", "global"})) d.lan_ip = global_ipv4(*out);
  // Does not use the helper above, which would merge "not installed" with "failed". The status
  // text is read even when ufw exits with an error.
  if (auto ufw = run({"ufw", "status"}); !ufw) {
    d.firewall = "not managed";
  } else {
    d.firewall = *ufw ? firewall_state((*ufw)->out) : "unknown";
  }
  auto ss = output({"ss", "-ltn"});
  d.bridge_listen = ss ? listen_scope(*ss, port) : "unknown";
  return d;
}

}  // namespace korvane::commands
