#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/tun/adapter_plan.hpp"
#include "core/tun/win/network_calls.hpp"

namespace core::tun::win {

// Gives the adapter its MTU, addresses, routes and DNS servers by its LUID,
// and takes back the addresses and routes it added (the DNS servers go with
// the adapter).
class InterfaceSetup {
 public:
  InterfaceSetup(const NetworkCalls& calls, NET_LUID luid) : calls_(&calls), luid_(luid) {}

  // On error whatever was added is taken back.
  base::MaybeError apply(const AdapterPlan& plan);
  // Safe twice.
  void undo();

 private:
  base::MaybeError setInterface(ADDRESS_FAMILY family, int mtu, bool& present);
  base::MaybeError addAddress(const routing::IpPrefix& prefix);
  base::MaybeError addRoute(const routing::IpPrefix& prefix);
  base::MaybeError setDns(const AdapterPlan& plan, bool v6Present);
  base::MaybeError applyAll(const AdapterPlan& plan);

  const NetworkCalls* calls_;
  NET_LUID luid_;
  std::vector<MIB_UNICASTIPADDRESS_ROW> addresses_;
  std::vector<MIB_IPFORWARD_ROW2> routes_;
};

// The interface index of the system's default route for one family, or
// nothing when there is none.
std::optional<std::uint32_t> bestInterface(const NetworkCalls& calls, ADDRESS_FAMILY family);

// The system's default routes on connected interfaces other than the
// adapter's; none when the system's table cannot be read.
std::vector<DefaultRoute> defaultRoutesBeside(const NetworkCalls& calls, const NET_LUID& adapter);

}  // namespace core::tun::win
