#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/tun/adapter_settings.hpp"

// How the Linux adapter takes the system's traffic without taking the core's
// own: the adapter's prefixes go into a routing table of ours, and policy
// rules send every packet that does not carry the core's socket mark to that
// table. The routes of the main table that are more specific than its default
// route (the attached local network, routes other programs added) keep their
// way out, as they do on Windows where the adapter's default route loses to
// them; DNS queries are the exception and always take our table, so that the
// system's resolver is never asked on the local network outside the tunnel.
//
// The core's marked sockets are sent to the main table by a rule of their
// own, first: `not` in a rule inverts all of its conditions together, so
// "not marked and DNS" cannot be one rule.
//
// Everything here is `ip` command lines (the words after "ip"), worked out
// without touching the system; the backend feeds them to `ip -batch`.
namespace core::tun::routes {

// Our routing table and the priorities of our rules: the numbers that find
// what an earlier run left behind.
inline constexpr std::uint32_t kRouteTable = 22100;
inline constexpr std::uint32_t kMarkedRulePriority = 22100;
inline constexpr std::uint32_t kDnsRulePriority = 22101;
inline constexpr std::uint32_t kLocalRulePriority = 22102;
inline constexpr std::uint32_t kTunnelRulePriority = 22103;

using Command = std::vector<std::string>;

// One `ip -batch` run: the address family it is run with and its lines.
struct Batch {
  bool v6 = false;
  std::vector<Command> lines;
};

// The interface name Linux accepts for the adapter's name: letters, digits,
// '-', '_' and '.' of it, lower-cased, at most 15 bytes ("Velto VPN" is
// "veltovpn"); "veltovpn" when nothing of the name is left.
std::string interfaceName(std::string_view adapterName);

// The device's MTU, addresses, routes and rules, in the order to apply them.
// `ipv6` is false on a system without IPv6, where the IPv6 half is left out.
// Refuses a prefix that is not an address so that nothing else reaches `ip`.
base::Result<std::vector<Batch>> setupBatches(std::string_view interface, const AdapterSettings& settings, bool ipv6);

// Takes our rules and routes away whatever is present: run with -force, each
// line may fail because there is nothing to remove. The device itself goes
// with its file descriptor.
std::vector<Batch> removalBatches(bool ipv6);

// The text `ip -batch -` reads for the lines.
std::string batchText(const std::vector<Command>& lines);

}  // namespace core::tun::routes
