/*
 * Checks the decisions made before a tunnel adapter is set up, all of them on plain values and
 * without touching the system. planAdapter validates an AdapterSettings and turns it into
 * addresses, routes and DNS servers sorted by family, or returns a message naming the bad setting.
 * ringCapacity derives a buffer size from the MTU. choosePhysical picks the interfaces for IPv4
 * and IPv6, from two optional indexes or from a list of default routes.
 */
#include "core/tun/adapter_plan.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace core::tun {
namespace {

// IPv6 is written as eight plain groups without :: shortening, so the expected texts below spell
// out their zeros. A group has at most four hexadecimal digits, which fits part with its
// terminator.
std::string text(const routing::IpPrefix& p) {
  std::string s;
  if (p.base.v6) {
    char part[8];
    for (int i = 0; i < 16; i += 2) {
      std::snprintf(part, sizeof part, "%x", p.base.bytes[i] << 8 | p.base.bytes[i + 1]);
      s += (i ? ":" : "") + std::string(part);
    }
  } else {
    for (int i = 0; i < 4; ++i) s += (i ? "." : "") + std::to_string(p.base.bytes[i]);
  }
  return s + "/" + std::to_string(p.length);
}

std::vector<std::string> texts(const std::vector<routing::IpPrefix>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(text(p));
  return out;
}

// A valid starting point with both families present. Tests change single members of it, so a
// refusal can be traced to that change.
AdapterSettings defaults() {
  AdapterSettings s;
  s.name = "Velto VPN";
  s.desc = "Velto VPN";
  s.gateway = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
  s.dns = {"1.1.1.1"};
  s.routes = {"0.0.0.0/0", "::/0"};
  return s;
}

TEST(AdapterPlan, DefaultRoutesBecomeHalvesAndAddressesKeepTheirHostPart) {
  auto plan = planAdapter(defaults());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(texts(plan->addresses), (std::vector<std::string>{"172.19.0.1/30", "fdfe:dcba:9876:0:0:0:0:1/126"}));
  // A default route is split into two /1 halves. They cover the same addresses but are more
  // specific than an existing /0 route, so they win over it without replacing it.
  EXPECT_EQ(texts(plan->routes),
            (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "0:0:0:0:0:0:0:0/1", "8000:0:0:0:0:0:0:0/1"}));
  EXPECT_EQ(plan->dnsV4, std::vector<std::string>{"1.1.1.1"});
  EXPECT_TRUE(plan->dnsV6.empty());
  EXPECT_TRUE(plan->hasV4);
  EXPECT_TRUE(plan->hasV6);
  EXPECT_EQ(plan->tunnelType, "Velto VPN");
}

TEST(AdapterPlan, RoutesLoseTheirHostBits) {
  const struct {
    const char* route;
    std::vector<std::string> routes;
  } cases[] = {
      {"10.1.2.3/8", {"10.0.0.0/8"}},
      {"192.168.77.200/27", {"192.168.77.192/27"}},
      {"8.8.8.8", {"8.8.8.8/32"}},
      {"2001:db8:ffff::1/36", {"2001:db8:f000:0:0:0:0:0/36"}},
      {"::ffff:10.9.8.7/104", {"10.0.0.0/8"}},
  };
  for (const auto& c : cases) {
    AdapterSettings s = defaults();
    s.routes = {c.route};
    auto plan = planAdapter(s);
    ASSERT_TRUE(plan) << c.route;
    EXPECT_EQ(texts(plan->routes), c.routes) << c.route;
  }
}

TEST(AdapterPlan, FamiliesFollowWhatIsAsked) {
  AdapterSettings s = defaults();
  s.gateway = {"172.19.0.1/30"};
  s.routes = {"0.0.0.0/0"};
  // An IPv6 DNS server does not switch IPv6 on by itself: hasV6 stays false with an IPv4 gateway
  // and route. Servers are sorted by family and keep their order within it.
  s.dns = {"1.1.1.1", "2606:4700:4700::1111", "8.8.8.8"};
  auto plan = planAdapter(s);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->hasV4);
  EXPECT_FALSE(plan->hasV6);
  EXPECT_EQ(plan->dnsV4, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(plan->dnsV6, std::vector<std::string>{"2606:4700:4700::1111"});
}

TEST(AdapterPlan, BadSettingsAreRefusedBeforeAnythingIsCreated) {
  const struct {
    void (*change)(AdapterSettings&);
    const char* error;
  } cases[] = {
      {[](AdapterSettings& s) { s.name.clear(); }, "не задано имя адаптера"},
      {[](AdapterSettings& s) { s.gateway = {"172.19.0.300/30"}; }, "неверный адрес адаптера \"172.19.0.300/30\""},
      {[](AdapterSettings& s) { s.gateway = {"172.19.0.1/33"}; }, "неверный адрес адаптера \"172.19.0.1/33\""},
      {[](AdapterSettings& s) { s.routes = {"default"}; }, "неверный маршрут \"default\""},
      {[](AdapterSettings& s) { s.dns = {"1.1.1.1/32"}; }, "неверный адрес DNS-сервера \"1.1.1.1/32\""},
      {[](AdapterSettings& s) { s.mtu = 575; }, "MTU 575 вне пределов 576–65535"},
      {[](AdapterSettings& s) { s.mtu = 65536; }, "MTU 65536 вне пределов 576–65535"},
      {[](AdapterSettings& s) { s.mtu = 1279; }, "MTU 1279 мало для IPv6: нужно не меньше 1280"},
  };
  for (const auto& c : cases) {
    AdapterSettings s = defaults();
    c.change(s);
    auto plan = planAdapter(s);
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error().text(), c.error);
  }
  // The limit of 1280 applies only when IPv6 is in use. With IPv4 alone the general minimum of 576
  // is accepted.
  AdapterSettings v4only = defaults();
  v4only.gateway = {"172.19.0.1/30"};
  v4only.routes = {"0.0.0.0/0"};
  v4only.mtu = 576;
  EXPECT_TRUE(planAdapter(v4only));
}

TEST(AdapterPlan, RingCapacityIsAPowerOfTwoInTheDriversRange) {
  const struct {
    int mtu;
    std::uint32_t ring;
  } cases[] = {
      {0, 0x20000}, {576, 0x200000}, {1280, 0x400000}, {1500, 0x400000}, {9000, 0x2000000}, {65535, 0x4000000},
  };
  // Capacity grows in powers of two, so 1280 and 1500 share 0x400000. An MTU of 0 gives the low
  // end, 0x20000 or 128 KiB, and 65535 the high end, 0x4000000 or 64 MiB.
  for (const auto& c : cases) EXPECT_EQ(ringCapacity(c.mtu), c.ring) << c.mtu;
}

TEST(AdapterPlan, PhysicalInterfaceOfTheOtherFamilyStandsInForAMissingOne) {
  using Index = std::optional<std::uint32_t>;
  const struct {
    // An empty index means that the family has no interface of its own; it then takes the index of
    // the other. With both empty there is nothing to borrow and the call fails.
    Index v4, v6;
    std::uint32_t wantV4, wantV6;
  } cases[] = {
      {7, 9, 7, 9},
      {7, std::nullopt, 7, 7},
      {std::nullopt, 9, 9, 9},
  };
  for (const auto& c : cases) {
    auto chosen = choosePhysical(c.v4, c.v6);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->v4, c.wantV4);
    EXPECT_EQ(chosen->v6, c.wantV6);
  }
  auto none = choosePhysical(std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "не найден физический сетевой интерфейс: в системе нет маршрута по умолчанию");
}

TEST(AdapterPlan, AfterANetworkChangeTheCheapestDefaultRouteOfEachFamilyNamesTheInterface) {
  struct Case {
    const char* what;
    // An entry holds the IPv6 flag, the interface index and the cost. In the first case IPv4 moves
    // to interface 4, since 25 is less than 35, while IPv6 stays on 12. In the others the family
    // without a route borrows the other's choice.
    std::vector<DefaultRoute> routes;
    std::uint32_t wantV4, wantV6;
  };
  const Case cases[] = {
      {"Wi-Fi gave way to a cable", {{false, 12, 35}, {false, 4, 25}, {true, 12, 35}}, 4, 12},
      {"a tie goes to the lower index whatever the order", {{false, 9, 25}, {false, 3, 25}}, 3, 3},
      {"only IPv6 left", {{true, 6, 10}}, 6, 6},
  };
  for (const auto& c : cases) {
    auto chosen = choosePhysical(c.routes);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->v4, c.wantV4) << c.what;
    EXPECT_EQ(chosen->v6, c.wantV6) << c.what;
  }
  EXPECT_FALSE(choosePhysical(std::vector<DefaultRoute>{}));
}

}  // namespace
}  // namespace core::tun
