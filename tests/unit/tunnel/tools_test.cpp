#include "tunnel/tools.hpp"

#include <gtest/gtest.h>

#include "support/fixed_journal.hpp"

#include "tunnel/probe.hpp"

namespace {

using nlohmann::json;


struct ToolsTest : testing::Test {
  testing_support::FixedJournal logs;
  journal::Journal& journal = logs.journal;
  std::vector<std::string> lines() { return logs.texts(); }
};

tunnel::Resolver answering(base::Result<std::vector<std::string>> answer) {
  return [answer](const std::string&, std::chrono::milliseconds) { return answer; };
}

TEST_F(ToolsTest, LiteralAddressesAreNotResolved) {
  bool asked = false;
  tunnel::Resolver spy = [&](const std::string&, std::chrono::milliseconds) -> base::Result<std::vector<std::string>> {
    asked = true;
    return std::vector<std::string>{};
  };
  for (const char* host : {"203.0.113.5", "2001:db8::1", ""}) {
    json node{{"host", host}, {"code", "x"}};
    EXPECT_EQ(tunnel::withIP(node, journal, spy), node);
  }
  EXPECT_FALSE(asked);
  EXPECT_TRUE(lines().empty());
}

TEST_F(ToolsTest, PinsTheFirstIPv4AndFallsBackToItLater) {
  json node{{"host", "node-a.example.test"}};
  auto pinned = tunnel::withIP(node, journal, answering(std::vector<std::string>{"2001:db8::1", "::ffff:198.51.100.7", "198.51.100.8"}));
  EXPECT_EQ(pinned["ip"], "198.51.100.7");
  EXPECT_FALSE(node.contains("ip"));  // the caller's map stays as it was

  auto again = tunnel::withIP(node, journal, answering(base::Error("lookup node-a.example.test: no such host")));
  EXPECT_EQ(again["ip"], "198.51.100.7");
  EXPECT_EQ(lines(), (std::vector<std::string>{"нода node-a.example.test → 198.51.100.7",
                                               "нода node-a.example.test → 198.51.100.7 (адрес из прошлого раза)"}));
}

TEST_F(ToolsTest, UnresolvedOrIPv6OnlyHostsGetNoAddress) {
  json onlyV6{{"host", "node-b.example.test"}};
  EXPECT_FALSE(tunnel::withIP(onlyV6, journal, answering(std::vector<std::string>{"2001:db8::2"})).contains("ip"));
  EXPECT_TRUE(lines().empty());

  json unknown{{"host", "node-c.example.test"}, {"ip", "192.0.2.1"}};
  auto copy = tunnel::withIP(unknown, journal, answering(base::Error("no such host")));
  EXPECT_EQ(copy["ip"], "192.0.2.1");  // a value from the backend survives
  EXPECT_EQ(lines(), std::vector<std::string>{"! адрес ноды node-c.example.test не узнал заранее: no such host"});
}

TEST(Token, TwentyFourHexDigitsEachTimeDifferent) {
  auto a = tunnel::token();
  auto b = tunnel::token();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Stats, CountersOfOneEntryPoint) {
  const std::string body =
      R"({"memstats":{},"stats":{"inbound":{"tun-in":{"downlink":5000000000,"uplink":7},"check-in":{"downlink":1,"uplink":1}}}})";
  auto tun = tunnel::parseStats(body, "tun-in");
  ASSERT_TRUE(tun);
  EXPECT_EQ(tun->down, 5000000000);
  EXPECT_EQ(tun->up, 7);
  EXPECT_FALSE(tunnel::parseStats(body, "proxy-in"));
  EXPECT_FALSE(tunnel::parseStats("not json", "tun-in"));
  EXPECT_FALSE(tunnel::parseStats(R"({"stats":{"inbound":{"tun-in":{"downlink":"5"}}}})", "tun-in"));
}

TEST(IPv4Of, DottedOrMappedOnly) {
  EXPECT_EQ(tunnel::ipv4Of("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(tunnel::ipv4Of("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(tunnel::ipv4Of("2001:db8::1"), "");
  EXPECT_EQ(tunnel::ipv4Of("1.2.3.256"), "");
  EXPECT_EQ(tunnel::ipv4Of("1.2.3"), "");
}

}  // namespace
