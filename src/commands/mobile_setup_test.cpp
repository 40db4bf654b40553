/*
 * Checks the parsers on sample output, the whole diagnosis on a fake runner, and finally the real
 * `ss` on sockets the test opens itself. The fake runner records each argv and answers from fixed
 * text, so the diagnosis can be compared in full without any of the programs being installed.
 */
#include "commands/mobile_setup.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace korvane::commands {
namespace {

// The header line is part of the sample because `ss` prints it too; its fourth word is "Local",
// which matches no port.
TEST(MobileSetup, ListenScopeTellsLoopbackOnlyFromReachable) {
  const std::string ss =
      "State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n"
      "LISTEN 0      4096       127.0.0.1:40123      0.0.0.0:*\n"
      "LISTEN 0      4096           [::1]:40124         [::]:*\n"
      "LISTEN 0      4096         0.0.0.0:40125      0.0.0.0:*\n"
      "LISTEN 0      4096               *:40126            *:*\n"
      "LISTEN 0      4096   192.168.1.20:40127      0.0.0.0:*\n"
      "LISTEN 0      4096       127.0.0.1:40128      0.0.0.0:*\n"
      "LISTEN 0      4096            [::]:40128         [::]:*\n"
      "LISTEN 0      4096       127.0.0.1:140123     0.0.0.0:*\n";
  // 40128 is listened on twice, first on loopback and then on [::], and the reachable one must
  // win. 4012 is the beginning of a listed port and 23 the end of several, so both would be found
  // by a looser comparison than ":port" at the end of the column.
  const std::map<std::uint16_t, std::string> want = {{40123, "loopback"}, {40124, "loopback"}, {40125, "all"},
                                                     {40126, "all"},      {40127, "all"},      {40128, "all"},
                                                     {4012, "absent"},    {23, "absent"}};
  for (const auto& [port, scope] : want) {
    SCOPED_TRACE(port);
    EXPECT_EQ(listen_scope(ss, port), scope);
  }
}

TEST(MobileSetup, AddressesAndFirewallAreReadFromTheProgramsOwnOutput) {
  EXPECT_EQ(first_ipv4("100.101.102.103\n"), "100.101.102.103");
  EXPECT_EQ(first_ipv4("no address\n"), std::nullopt);
  // lo is skipped although it comes first, and eth0 wins over wlan0 because the first remaining
  // address is taken.
  EXPECT_EQ(global_ipv4("1: lo    inet 127.0.0.1/8 scope host lo\n"
                        "2: eth0    inet 192.168.1.20/24 brd 192.168.1.255 scope global dynamic eth0\\   valid_lft\n"
                        "3: wlan0    inet 10.0.0.7/24 scope global wlan0\n"),
            "192.168.1.20");
  EXPECT_EQ(global_ipv4(""), std::nullopt);
  EXPECT_EQ(firewall_state("Status: active\n\nTo Action From\n"), "active");
  EXPECT_EQ(firewall_state("Status: inactive\n"), "inactive");
  EXPECT_EQ(firewall_state("ERROR: You need to be root to run this script\n"), "unknown");
}

// Each of the four programs gets a different fate: missing, working, refused for lack of root,
// working. One that fails must not stop the ones after it.
TEST(MobileSetup, DiagnosisRunsEachProgramAsAnArgvListAndSurvivesMissingOnes) {
  std::vector<std::vector<std::string>> asked;
  const auto ok = [](std::string out) { return proc::RunOutput{0, 0, std::move(out), "", false}; };
  const ProgramRunner fake = [&](const std::vector<std::string>& argv) -> std::optional<Result<proc::RunOutput>> {
    asked.push_back(argv);
    if (argv[0] == "tailscale") return std::nullopt;
    if (argv[0] == "ip") return ok("2: eth0    inet 192.168.1.20/24 scope global eth0\n");
    if (argv[0] == "ufw") return proc::RunOutput{1, 0, "ERROR: You need to be root to run this script\n", "", false};
    return ok("LISTEN 0 4096 127.0.0.1:40123 0.0.0.0:*\n");
  };
  const auto d = diagnose_mobile(40123, fake);
  // The order is part of the comparison, and so is the fact that `ip` is still asked after
  // tailscale was reported missing.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"tailscale", "ip", "-4"},
                                                          {"ip", "-4", "-o", "addr", "show", "scope", "global"},
                                                          {"ufw", "status"},
                                                          {"ss", "-ltn"}}));
  EXPECT_EQ(to_json(d).dump(),
            R"({"tailscaleIp":null,"lanIp":"192.168.1.20","firewall":"unknown","bridgeListen":"loopback"})");

  // With nothing installed the firewall reads "not managed" while the port reads "unknown": a
  // missing ufw is an answer, a missing ss is not.
  const ProgramRunner nothing = [](const std::vector<std::string>&) -> std::optional<Result<proc::RunOutput>> {
    return std::nullopt;
  };
  EXPECT_EQ(to_json(diagnose_mobile(40123, nothing)).dump(),
            R"({"tailscaleIp":null,"lanIp":null,"firewall":"not managed","bridgeListen":"unknown"})");
}

TEST(MobileSetup, TheRealSsSeesWhereASocketListens) {
  // The port in sa stays 0, so the kernel picks a free one and getsockname reads it back.
  // SOCK_CLOEXEC keeps the `ss` child from inheriting the socket.
  const auto listen_on = [](in_addr_t address, std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
  };
  std::uint16_t local = 0, any = 0;
  const int a = listen_on(INADDR_LOOPBACK, &local);
  const int b = listen_on(INADDR_ANY, &any);
  const auto runner = system_runner();
  if (!runner({"ss", "-ltn"})) GTEST_SKIP() << "ss is not installed";
  EXPECT_EQ(diagnose_mobile(local, runner).bridge_listen, "loopback");
  EXPECT_EQ(diagnose_mobile(any, runner).bridge_listen, "all");
  ::close(a);
  ::close(b);
  // The same port again, now closed, so the earlier "all" is shown to have come from this socket.
  EXPECT_EQ(diagnose_mobile(any, runner).bridge_listen, "absent");
}

}  // namespace
}  // namespace korvane::commands
