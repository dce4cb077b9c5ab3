#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/tun/win/network_calls.hpp"

// The IP helper's functions replaced by ones that record what they are
// asked, for tests of the adapter's set-up without the system's support.
namespace core::tun::win::test {

inline std::vector<std::string> helperCalls;
inline DWORD failRouteAt = 0;   // the route that fails (1-based); 0: none
inline bool v6Switched = true;  // false: the IPv6 interface does not exist

inline std::string addressText(const SOCKADDR_INET& a) {
  char text[64] = {};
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

inline std::string luidText(const NET_LUID& l) { return std::to_string(l.Value & 0xFFFF); }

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
  r->SitePrefixLength = 64;
}
inline NETIO_STATUS WINAPI getInterface(PMIB_IPINTERFACE_ROW r) {
  if (r->Family == AF_INET6 && !v6Switched) return ERROR_NOT_FOUND;
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI setInterface(PMIB_IPINTERFACE_ROW r) {
  helperCalls.push_back(std::string(r->Family == AF_INET6 ? "ipv6" : "ipv4") + " mtu " + std::to_string(r->NlMtu) +
                        " metric " + std::to_string(r->Metric) + (r->UseAutomaticMetric ? " auto" : "") + " site " +
                        std::to_string(r->SitePrefixLength));
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI luidToGuid(const NET_LUID*, GUID* g) {
  std::memset(g, 0, sizeof *g);
  g->Data1 = 0x1234;
  return NO_ERROR;
}
inline NETIO_STATUS WINAPI luidToIndex(const NET_LUID*, PNET_IFINDEX index) {
  *index = 23;
  return NO_ERROR;
}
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
