#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/routing/ip_prefix.hpp"
#include "core/tun/adapter_settings.hpp"

// What the Windows adapter is given, worked out from the settings before any
// system call, so that a bad setting fails before anything is created.
namespace core::tun {

struct AdapterPlan {
  std::string name;
  std::string tunnelType;                    // shown as the adapter's description
  std::vector<routing::IpPrefix> addresses;  // the adapter's own, as written
  std::vector<routing::IpPrefix> routes;     // host bits cleared
  std::vector<std::string> dnsV4;
  std::vector<std::string> dnsV6;
  int mtu = 1500;
  bool hasV4 = false;  // an IPv4 address or route: the IPv4 interface is set up
  bool hasV6 = false;
  std::uint32_t ringCapacity = 0;
};

base::Result<AdapterPlan> planAdapter(const AdapterSettings& settings);

// The routes that carry `prefix` into the adapter. A default route becomes
// its two halves: more specific than the physical interface's default route,
// they win without changing its metric, and the physical route stays for the
// core's own sockets bound to that interface.
std::vector<routing::IpPrefix> adapterRoutes(const routing::IpPrefix& prefix);

// Bytes of each of the session's two rings: room for a few thousand
// full-size packets, as the driver wants it (a power of two, 128 KiB to
// 64 MiB).
std::uint32_t ringCapacity(int mtu);

// The physical interface the core's own sockets are bound to, by family.
// Without a default route of one family its sockets use the other family's
// interface: a connection there then fails at once instead of looping back
// into the adapter.
struct PhysicalIndexes {
  std::uint32_t v4 = 0;
  std::uint32_t v6 = 0;
};
base::Result<PhysicalIndexes> choosePhysical(std::optional<std::uint32_t> bestV4, std::optional<std::uint32_t> bestV6);

// One of the system's default routes outside the adapter, with the metric the
// system ranks it by (the route's own plus its interface's).
struct DefaultRoute {
  bool v6 = false;
  std::uint32_t interfaceIndex = 0;
  std::uint64_t metric = 0;
};
// The physical interface again after the network changed, when the adapter's
// own routes hide it from the system's choice: by family, the interface of the
// cheapest default route (the lower index on a tie, so that the choice does
// not depend on the table's order).
base::Result<PhysicalIndexes> choosePhysical(const std::vector<DefaultRoute>& routes);

}  // namespace core::tun
