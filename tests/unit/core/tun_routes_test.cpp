/*
 * Checks the text of the ip command batches that bring a tunnel interface up, steer traffic into
 * it and take the rules away again. One settings helper supplies a valid dual-stack setup, and the
 * tests alter a copy of it to reach a refusal or a smaller result. Setup yields an IPv4 batch
 * first and an IPv6 one after it, and removal has to name the same table and priorities that setup
 * used. The comparisons are exact, so a change in wording or order of the commands shows up here.
 */
#include <gtest/gtest.h>

#include "core/tun/routes/policy_routes.hpp"

namespace core::tun::routes {
namespace {

AdapterSettings tunnelSettings() {
  AdapterSettings s;
  s.name = "Velto VPN";
  s.mtu = 1500;
  s.gateway = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
  s.routes = {"0.0.0.0/0", "::/0"};
  s.outboundsOnPhysical = true;
  s.socketMark = 0x76656c74;
  return s;
}

// Puts the address family in front of the lines, so one comparison also catches a batch meant for
// the wrong family.
std::string text(const Batch& b) { return (b.v6 ? "-6\n" : "-4\n") + batchText(b.lines); }

TEST(TunRoutes, InterfaceNameIsWhatLinuxAccepts) {
  // Linux allows 15 characters in an interface name, so the long one is cut after its spaces are
  // dropped. Letters become lower case and characters outside the accepted set vanish; a name with
  // nothing usable left, or "..", falls back to the default.
  const std::pair<const char*, const char*> cases[] = {
      {"Velto VPN", "veltovpn"}, {"tun-0_a.b", "tun-0_a.b"}, {"a very long adapter name here", "averylongadapte"},
      {"", "veltovpn"},          {"..", "veltovpn"},         {"имя", "veltovpn"},
      {"a/b:c d", "abcd"},
  };
  for (auto [given, expected] : cases) EXPECT_EQ(interfaceName(given), expected) << given;
}

TEST(TunRoutes, TunnelSettingsRouteBothFamiliesIntoOurTableExceptMarkedSockets) {
  auto batches = setupBatches("veltovpn", tunnelSettings(), true);
  ASSERT_TRUE(batches) << batches.error().text();
  ASSERT_EQ(batches->size(), 2u);
  // Lower priorities are consulted first. Marked sockets leave through the main table at 22100, so
  // the core's own traffic stays out of the tunnel. DNS goes to the tunnel table at 22101, ahead
  // of the local routes. At 22102 the main table answers again, but suppress_prefixlength 0
  // ignores its default route, so only more specific routes win. What is left and unmarked enters
  // the tunnel at 22103.
  EXPECT_EQ(text((*batches)[0]),
            "-4\n"
            "link set dev veltovpn mtu 1500 up\n"
            "addr add 172.19.0.1/30 dev veltovpn\n"
            "route add 0.0.0.0/0 dev veltovpn table 22100\n"
            "rule add fwmark 0x76656c74 table main priority 22100\n"
            "rule add ipproto udp dport 53 table 22100 priority 22101\n"
            "rule add ipproto tcp dport 53 table 22100 priority 22101\n"
            "rule add table main suppress_prefixlength 0 priority 22102\n"
            "rule add not fwmark 0x76656c74 table 22100 priority 22103\n");
  // The link line is missing here because MTU and state belong to the interface, not to a family,
  // and the first batch has set them.
  EXPECT_EQ(text((*batches)[1]),
            "-6\n"
            "addr add fdfe:dcba:9876::1/126 dev veltovpn nodad\n"
            "route add ::/0 dev veltovpn table 22100\n"
            "rule add fwmark 0x76656c74 table main priority 22100\n"
            "rule add ipproto udp dport 53 table 22100 priority 22101\n"
            "rule add ipproto tcp dport 53 table 22100 priority 22101\n"
            "rule add table main suppress_prefixlength 0 priority 22102\n"
            "rule add not fwmark 0x76656c74 table 22100 priority 22103\n");
}

TEST(TunRoutes, FamiliesWithoutRoutesGetNoRulesAndNoIPv6LeavesItsHalfOut) {
  auto s = tunnelSettings();
  // With only an IPv4 route, the IPv6 gateway address is still assigned, but no IPv6 rule follows.
  s.routes = {"10.0.0.0/8"};
  auto batches = setupBatches("t", s, true);
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 2u);
  EXPECT_EQ(batchText((*batches)[1].lines), "addr add fdfe:dcba:9876::1/126 dev t nodad\n");

  auto without6 = setupBatches("t", tunnelSettings(), false);
  ASSERT_TRUE(without6);
  ASSERT_EQ(without6->size(), 1u);
  EXPECT_FALSE((*without6)[0].v6);
  EXPECT_EQ(batchText((*without6)[0].lines).find(':'), std::string::npos);
}

TEST(TunRoutes, RefusesWhatWouldReachIpAsAnythingButAnAddress) {
  // Each string is tried as a route and as a gateway, since both end up inside command lines. A
  // newline would begin a second command and a space would add arguments; /33 exceeds the 32 bits
  // of IPv4.
  const char* bad[] = {"0.0.0.0/0\nrule flush", "example.test", "10.0.0.0/33", "::ffff:10.0.0.0/104", "",
                       "1.2.3.4 table 1"};
  for (const char* prefix : bad) {
    auto s = tunnelSettings();
    s.routes = {prefix};
    EXPECT_FALSE(setupBatches("t", s, true)) << prefix;
    s = tunnelSettings();
    s.gateway = {prefix};
    EXPECT_FALSE(setupBatches("t", s, true)) << prefix;
  }
}

TEST(TunRoutes, RoutesWithoutTheCoresMarkAreRefusedAsALoop) {
  auto s = tunnelSettings();
  s.socketMark = 0;
  EXPECT_FALSE(setupBatches("t", s, true));
  s = tunnelSettings();
  s.outboundsOnPhysical = false;
  EXPECT_FALSE(setupBatches("t", s, true));
  // The outbounds are still not on the physical interface, but without routes nothing is led into
  // the tunnel, so no loop can form.
  s.routes.clear();
  EXPECT_TRUE(setupBatches("t", s, true));
}

TEST(TunRoutes, RemovalDeletesEveryRuleByTableAndPriorityAndFlushesTheTable) {
  auto batches = removalBatches(true);
  ASSERT_EQ(batches.size(), 2u);
  for (const auto& b : batches) {
    // The mark is left out of the deletions, so removal needs no settings; priority and table
    // identify the rules. Both families get the same text.
    EXPECT_EQ(batchText(b.lines),
              "rule del table main priority 22100\n"
              "rule del ipproto udp dport 53 table 22100 priority 22101\n"
              "rule del ipproto tcp dport 53 table 22100 priority 22101\n"
              "rule del table main suppress_prefixlength 0 priority 22102\n"
              "rule del table 22100 priority 22103\n"
              "route flush table 22100\n");
  }
  EXPECT_TRUE(batches[1].v6);
  EXPECT_EQ(removalBatches(false).size(), 1u);
}

}  // namespace
}  // namespace core::tun::routes
