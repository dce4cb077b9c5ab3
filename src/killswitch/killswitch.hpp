#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "journal/journal.hpp"
#include "killswitch/firewall_tool.hpp"

// Keeps traffic from leaving the computer outside the tunnel: outbound traffic
// blocked by default, with three allow rules for what the tunnel itself needs.
// Nothing is remembered here; the firewall is the state.
namespace killswitch {

// Outbound allow rules. The dash is U+2014 with a blank on each side.
inline constexpr std::string_view kServiceRule = "Velto VPN — служба";
inline constexpr std::string_view kAdapterRule = "Velto VPN — адаптер";
inline constexpr std::string_view kLocalNetworkRule = "Velto VPN — локальная сеть";

// The local subnet and DHCP servers (the firewall's keywords), the private
// IPv4 ranges, IPv4 link-local, multicast and limited broadcast, IPv6
// link-local and multicast.
inline constexpr std::string_view kLocalDestinations =
    "localsubnet,dhcp,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4,255.255.255.255,fe80::/10,"
    "ff00::/8";

class KillSwitch {
 public:
  KillSwitch(FirewallTool& tool, journal::Journal& journal) : tool_(tool), journal_(journal) {}

  // The allow rules go in before outbound traffic is blocked, so the tunnel
  // never loses its own connection. A failure leaves what was added in place.
  base::MaybeError Enable(std::string_view programPath, const std::vector<std::string>& adapterAddresses);
  // Outbound traffic is allowed again before the rules go, so disabling never
  // blocks anything for a moment. Works whatever is present.
  base::MaybeError Disable();
  // Takes down a kill switch left by an earlier run (a crash, a killed
  // debugging process).
  base::MaybeError Cleanup();

  // Each replaces any rule of the same name.
  base::MaybeError allowProgram(std::string_view name, std::string_view path);
  base::MaybeError allowFrom(std::string_view name, std::string_view localAddresses);
  base::MaybeError allowTo(std::string_view name, std::string_view remoteAddresses);

 private:
  base::MaybeError run(const std::vector<std::string>& args);
  base::MaybeError replaceRule(std::string_view name, const std::vector<std::string>& addArgs);

  FirewallTool& tool_;
  journal::Journal& journal_;
};

}  // namespace killswitch
