#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "killswitch/firewall_tool.hpp"

// The Linux stand-in for the Windows firewall: the netsh argument lists of the
// kill switch turned into changes of one nftables table of our own,
// "inet veltovpn", with one output chain.
//
//   default outbound action   the chain's policy: drop for "blockoutbound",
//                             accept for "allowoutbound"; the inbound half has
//                             no counterpart, inbound stays the host's business
//   named allow rule          nft rules carrying the rule name as comment
//   program=<path>            packets of sockets with the service's mark
//   localip=<addresses>       ip saddr / ip6 saddr
//   remoteip=<addresses>      ip daddr / ip6 daddr, with the keywords
//     localsubnet             fib daddr type { local, broadcast }: the host's
//                             own addresses and the broadcast addresses of the
//                             attached subnets; the usual home and office
//                             subnets are private ranges in the same list
//     dhcp                    DHCP client to server, udp 68 -> 67 and 546 -> 547
//
// Loopback traffic is always let out. Every change is worked out from the
// table as it is, so that the stand-in answers like netsh: a missing rule
// makes "delete" and "show" fail, and the table goes away completely once it
// neither blocks nor holds a named rule.
namespace killswitch::nft {

struct NamedRule {
  std::int64_t handle = 0;
  std::string name;
};

struct Table {
  bool blocksOutbound = false;
  // Only rules that carry a name; the loopback rule has none.
  std::vector<NamedRule> rules;
};

// nft arguments: print our table as JSON; read a script from standard input.
std::vector<std::string> listArgs();
std::vector<std::string> applyArgs();

// Our table from the JSON listing printed by listArgs(); nullopt when the
// listing holds no output chain of ours.
base::Result<std::optional<Table>> parseListing(std::string_view json);

// What one netsh argument list does to the table as it is (nullopt: absent).
struct Step {
  // Fed to nft through applyArgs() when not empty; all in one transaction.
  std::string script;
  // netsh's answer once the script is applied.
  ToolRun answer;
};
Step translate(const std::vector<std::string>& netshArgs, const std::optional<Table>& table);

}  // namespace killswitch::nft
