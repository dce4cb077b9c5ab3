/*
 * Parses the textual prefixes and addresses, checks them against the MTU, and works out routes,
 * ring size and outbound interfaces as pure computation. planAdapter stops at the first bad
 * setting and returns its error, so a caller gets a complete plan or none. It passes every route
 * through adapterRoutes and sizes the rings from the MTU it has just checked. The two
 * choosePhysical overloads are separate from the plan: the one taking a route list reduces it to
 * one candidate per family and leaves the fallback to the other.
 */
#include "core/tun/adapter_plan.hpp"

#include <algorithm>

namespace core::tun {

namespace {

constexpr int kMinMtu = 576;
constexpr int kMinMtuV6 = 1280;
constexpr int kMaxMtu = 65535;
constexpr std::uint32_t kMinRing = 0x20000;
constexpr std::uint32_t kMaxRing = 0x4000000;
// A target rather than a guarantee: at a large MTU kMaxRing is reached first and fewer full-size
// packets fit.
constexpr std::uint32_t kRingPackets = 2048;
// Each packet in a ring carries a 4-byte size and is aligned to 4 bytes.
constexpr std::uint32_t kPacketOverhead = 8;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

routing::IpPrefix masked(routing::IpPrefix p) {
  const int bits = p.base.v6 ? 128 : 32;
  for (int i = p.length; i < bits; ++i)
    p.base.bytes[static_cast<std::size_t>(i / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
  return p;
}

}  // namespace

std::vector<routing::IpPrefix> adapterRoutes(const routing::IpPrefix& prefix) {
  routing::IpPrefix p = masked(prefix);
  if (p.length != 0) return {p};
  routing::IpPrefix upper = p;
  p.length = 1;
  upper.length = 1;
  upper.base.bytes[0] = 0x80;
  return {p, upper};
}

std::uint32_t ringCapacity(int mtu) {
  // For MTU 1500 this is 1508 * 2048 = 3088384 bytes, which the doubling rounds up to 4 MiB.
  const auto wanted = static_cast<std::uint64_t>(std::max(mtu, 0) + kPacketOverhead) * kRingPackets;
  std::uint64_t ring = kMinRing;
  while (ring < wanted && ring < kMaxRing) ring *= 2;
  return static_cast<std::uint32_t>(ring);
}

base::Result<AdapterPlan> planAdapter(const AdapterSettings& settings) {
  AdapterPlan plan;
  if (settings.name.empty()) return base::Error("не задано имя адаптера");
  plan.name = settings.name;
  plan.tunnelType = settings.desc.empty() ? settings.name : settings.desc;
  for (const auto& text : settings.gateway) {
    auto p = routing::parseIpPrefix(text);
    if (!p) return base::Error("неверный адрес адаптера " + quoted(text));
    plan.addresses.push_back(*p);
    (p->base.v6 ? plan.hasV6 : plan.hasV4) = true;
  }
  for (const auto& text : settings.routes) {
    auto p = routing::parseIpPrefix(text);
    if (!p) return base::Error("неверный маршрут " + quoted(text));
    for (const auto& r : adapterRoutes(*p)) plan.routes.push_back(r);
    (p->base.v6 ? plan.hasV6 : plan.hasV4) = true;
  }
  // DNS servers are sorted by family but leave hasV4 and hasV6 alone; only addresses and routes
  // set those.
  for (const auto& text : settings.dns) {
    auto a = routing::parseIpAddress(text);
    if (!a) return base::Error("неверный адрес DNS-сервера " + quoted(text));
    (a->v6 ? plan.dnsV6 : plan.dnsV4).push_back(text);
  }
  if (settings.mtu < kMinMtu || settings.mtu > kMaxMtu)
    return base::Error("MTU " + std::to_string(settings.mtu) + " вне пределов " + std::to_string(kMinMtu) + "–" +
                       std::to_string(kMaxMtu));
  // Has to follow the address and route loops, which settle hasV6: an MTU of 1000 passes with IPv4
  // alone and fails once one IPv6 prefix is present.
  if (plan.hasV6 && settings.mtu < kMinMtuV6)
    return base::Error("MTU " + std::to_string(settings.mtu) + " мало для IPv6: нужно не меньше " +
                       std::to_string(kMinMtuV6));
  plan.mtu = settings.mtu;
  plan.ringCapacity = ringCapacity(settings.mtu);
  return plan;
}

base::Result<PhysicalIndexes> choosePhysical(std::optional<std::uint32_t> bestV4, std::optional<std::uint32_t> bestV6) {
  if (!bestV4 && !bestV6)
    return base::Error("не найден физический сетевой интерфейс: в системе нет маршрута по умолчанию");
  // With only bestV4 = 7 both fields become 7; the inner zeros are never used, since at least one
  // value is present here.
  return PhysicalIndexes{bestV4.value_or(bestV6.value_or(0)), bestV6.value_or(bestV4.value_or(0))};
}

base::Result<PhysicalIndexes> choosePhysical(const std::vector<DefaultRoute>& routes) {
  const DefaultRoute* best[2] = {nullptr, nullptr};
  for (const auto& r : routes) {
    // A reference to the family's slot, so assigning b updates best itself.
    const DefaultRoute*& b = best[r.v6 ? 1 : 0];
    if (b == nullptr || r.metric < b->metric || (r.metric == b->metric && r.interfaceIndex < b->interfaceIndex)) b = &r;
  }
  auto index = [](const DefaultRoute* r) {
    return r ? std::optional<std::uint32_t>(r->interfaceIndex) : std::nullopt;
  };
  return choosePhysical(index(best[0]), index(best[1]));
}

}  // namespace core::tun
