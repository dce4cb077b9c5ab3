/*
 * Supplies a NetworkCalls table that leaves the system alone: entries that change something append
 * a line of text to helperCalls, and queries answer from the variables below or with fixed values.
 * A test sets those variables, gives fakeCalls() to the code it checks, then compares the recorded
 * lines, which stand in call order. The variables are inline, so all source files of one program
 * share them, and they keep their values from test to test until reset.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/tun/win/network_calls.hpp"

// The IP helper's functions replaced by ones that record what they are
// asked, for tests of the adapter's set-up without the system's support.
namespace core::tun::win::test {

inline std::vector<std::string> helperCalls;
inline DWORD failRouteAt = 0;   // the route that fails (1-based); 0: none
inline bool v6Switched = true;  // false: the IPv6 interface does not exist

// The system's routing table as GetIpForwardTable2 gives it; an interface's
// index is its LUID's value here.
struct FakeRoute {
  ULONG64 luid;
  bool v6;
  UINT8 prefixLength;
  ULONG metric;
};
inline std::vector<FakeRoute> systemRoutes;
// By LUID: the interface's metric and whether it is connected. Interfaces
// not listed read as not connected.
inline std::map<ULONG64, std::pair<ULONG, bool>> links;

inline std::string addressText(const SOCKADDR_INET& a) {
  char text[64] = {};
  // The eight groups have no leading zeros and are never shortened with "::", so fe80::1 reads
  // fe80:0:0:0:0:0:0:1. Any other family, including the 0 of a cleared row, takes the IPv4 form
  // below.
  if (a.si_family == AF_INET6) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.Ipv6.sin6_addr);
    std::string s;
    for (int i = 0; i < 16; i += 2) {
      std::snprintf(text, sizeof text, "%x", b[i] << 8 | b[i + 1]);
      s += (i ? ":" : "") + std::string(text);
    }
    return s;
  }
  const auto* b = reinterpret_cast<const std::uint8_t*>(&a.Ipv4.sin_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Keeps the low 16 bits, so a LUID of 0x10017 prints as 23. Lookups in links use the whole value.
inline std::string luidText(const NET_LUID& l) { return std::to_string(l.Value & 0xFFFF); }

// A cleared row is not in IpDadStatePreferred, so createAddress adds " !dad" unless the caller
// sets that state.
inline VOID WINAPI initAddress(PMIB_UNICASTIPADDRESS_ROW r) { std::memset(r, 0, sizeof *r); }
inline NETIO_STATUS WINAPI createAddress(const MIB_UNICASTIPADDRESS_ROW* r) {
  helperCalls.push_back("address " + luidText(r->InterfaceLuid) + " " + addressText(r->Address) + "/" +
                        std::to_string(r->OnLinkPrefixLength) + (r->DadState == IpDadStatePreferred ? "" : " !dad"));
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI deleteAddress(const MIB_UNICASTIPADDRESS_ROW* r) {
  helperCalls.push_back("-address " + addressText(r->Address));
  return NO_ERROR;
}
inline VOID WINAPI initRoute(PMIB_IPFORWARD_ROW2 r) { std::memset(r, 0, sizeof *r); }
inline NETIO_STATUS WINAPI createRoute(const MIB_IPFORWARD_ROW2* r) {
  // Counts down and ends at 0, so just one route fails: with 2, the first is recorded, the second
  // is denied and leaves no line, and the third is recorded again.
  if (failRouteAt != 0 && --failRouteAt == 0) return ERROR_ACCESS_DENIED;
  helperCalls.push_back("route " + luidText(r->InterfaceLuid) + " " + addressText(r->DestinationPrefix.Prefix) + "/" +
                        std::to_string(r->DestinationPrefix.PrefixLength) + " via " + addressText(r->NextHop));
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI deleteRoute(const MIB_IPFORWARD_ROW2* r) {
  helperCalls.push_back("-route " + addressText(r->DestinationPrefix.Prefix) + "/" +
                        std::to_string(r->DestinationPrefix.PrefixLength));
  return NO_ERROR;
}
inline VOID WINAPI initInterface(PMIB_IPINTERFACE_ROW r) {
  std::memset(r, 0, sizeof *r);
  // Starts non-zero so that setInterface shows whether the caller cleared it: "site 0" if so,
  // "site 64" if it was left alone.
  r->SitePrefixLength = 64;
}
inline NETIO_STATUS WINAPI getInterface(PMIB_IPINTERFACE_ROW r) {
  if (r->Family == AF_INET6 && !v6Switched) return ERROR_NOT_FOUND;
  // The family plays no part here, so both get the same metric. For an unlisted LUID the row stays
  // as passed in, and reads as not connected only if it was cleared first.
  if (auto link = links.find(r->InterfaceLuid.Value); link != links.end()) {
    r->Metric = link->second.first;
    r->Connected = link->second.second;
  }
  return NO_ERROR;
}
// The family asked for is ignored: IPv4 and IPv6 routes come back together, in the order of
// systemRoutes.
inline NETIO_STATUS WINAPI routeTable(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2* table) {
  // One zeroed block holds the header and the rows, so fields not filled below, such as the next
  // hop, read as 0. It must go back through freeTable.
  auto* t = static_cast<PMIB_IPFORWARD_TABLE2>(
      std::calloc(1, sizeof(MIB_IPFORWARD_TABLE2) + systemRoutes.size() * sizeof(MIB_IPFORWARD_ROW2)));
  t->NumEntries = static_cast<ULONG>(systemRoutes.size());
  for (std::size_t i = 0; i < systemRoutes.size(); ++i) {
    MIB_IPFORWARD_ROW2& row = t->Table[i];
    row.InterfaceLuid.Value = systemRoutes[i].luid;
    row.InterfaceIndex = static_cast<NET_IFINDEX>(systemRoutes[i].luid);
    row.DestinationPrefix.Prefix.si_family = systemRoutes[i].v6 ? AF_INET6 : AF_INET;
    row.DestinationPrefix.PrefixLength = systemRoutes[i].prefixLength;
    row.Metric = systemRoutes[i].metric;
  }
  *table = t;
  return NO_ERROR;
}
inline VOID WINAPI freeTable(PVOID table) { std::free(table); }
inline NETIO_STATUS WINAPI setInterface(PMIB_IPINTERFACE_ROW r) {
  helperCalls.push_back(std::string(r->Family == AF_INET6 ? "ipv6" : "ipv4") + " mtu " + std::to_string(r->NlMtu) +
                        " metric " + std::to_string(r->Metric) + (r->UseAutomaticMetric ? " auto" : "") + " site " +
                        std::to_string(r->SitePrefixLength));
  return NO_ERROR;
}
// The GUID is the same for every LUID; setDns prints its Data1 in decimal, as 4660.
inline NETIO_STATUS WINAPI luidToGuid(const NET_LUID*, GUID* g) {
  std::memset(g, 0, sizeof *g);
  g->Data1 = 0x1234;
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI luidToIndex(const NET_LUID*, PNET_IFINDEX index) {
  *index = 23;
  return NO_ERROR;
}
// Only the family decides the index, so a FakeRoute with luid 7 or 9 can lie on the interface
// chosen here.
inline DWORD WINAPI bestInterfaceOf(sockaddr* to, PDWORD index) {
  *index = to->sa_family == AF_INET6 ? 9 : 7;
  return NO_ERROR;
}
inline DWORD WINAPI setDns(GUID g, const DnsInterfaceSettings* s) {
  std::string servers;
  for (const wchar_t* c = s->NameServer; *c; ++c) servers += static_cast<char>(*c);
  helperCalls.push_back("dns " + std::to_string(g.Data1) + " flags " + std::to_string(s->Flags) + " v" +
                        std::to_string(s->Version) + " " + servers);
  return NO_ERROR;
}

inline NetworkCalls fakeCalls() {
  NetworkCalls c;
  c.initializeUnicastIpAddressEntry = initAddress;
  c.createUnicastIpAddressEntry = createAddress;
  c.deleteUnicastIpAddressEntry = deleteAddress;
  c.initializeIpForwardEntry = initRoute;
  c.createIpForwardEntry2 = createRoute;
  c.deleteIpForwardEntry2 = deleteRoute;
  c.initializeIpInterfaceEntry = initInterface;
  c.getIpInterfaceEntry = getInterface;
  c.setIpInterfaceEntry = setInterface;
  c.convertInterfaceLuidToGuid = luidToGuid;
  c.convertInterfaceLuidToIndex = luidToIndex;
  c.getBestInterfaceEx = bestInterfaceOf;
  c.getIpForwardTable2 = routeTable;
  c.freeMibTable = freeTable;
  c.setInterfaceDnsSettings = setDns;
  c.netsh = [](const std::vector<std::string>& args) -> base::MaybeError {
    std::string line = "netsh";
    for (const auto& a : args) line += " " + a;
    helperCalls.push_back(line);
    return std::nullopt;
  };
  c.windowsBuild = 22631;
  return c;
}

}  // namespace core::tun::win::test
