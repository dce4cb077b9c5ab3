#pragma once

// The order matters: the IP helper declares its rows only after these.
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

// The IP helper functions the adapter's set-up calls, reached through one
// table of pointers: Wine lacks several of them and a missing import would
// crash when called, so the system's table is filled with GetProcAddress and
// a missing one is an error; tests hand in a table of their own.
namespace core::tun::win {

// SetInterfaceDnsSettings' settings (Windows 10 build 19041 on), which the
// headers we build with do not declare.
struct DnsInterfaceSettings {
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
constexpr ULONG kDnsSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingIpv6 = 0x1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;

struct NetworkCalls {
  VOID(WINAPI* initializeUnicastIpAddressEntry)(PMIB_UNICASTIPADDRESS_ROW) = nullptr;
  NETIO_STATUS(WINAPI* createUnicastIpAddressEntry)(const MIB_UNICASTIPADDRESS_ROW*) = nullptr;
  NETIO_STATUS(WINAPI* deleteUnicastIpAddressEntry)(const MIB_UNICASTIPADDRESS_ROW*) = nullptr;
  VOID(WINAPI* initializeIpForwardEntry)(PMIB_IPFORWARD_ROW2) = nullptr;
  NETIO_STATUS(WINAPI* createIpForwardEntry2)(const MIB_IPFORWARD_ROW2*) = nullptr;
  NETIO_STATUS(WINAPI* deleteIpForwardEntry2)(const MIB_IPFORWARD_ROW2*) = nullptr;
  VOID(WINAPI* initializeIpInterfaceEntry)(PMIB_IPINTERFACE_ROW) = nullptr;
  NETIO_STATUS(WINAPI* getIpInterfaceEntry)(PMIB_IPINTERFACE_ROW) = nullptr;
  NETIO_STATUS(WINAPI* setIpInterfaceEntry)(PMIB_IPINTERFACE_ROW) = nullptr;
  NETIO_STATUS(WINAPI* convertInterfaceLuidToGuid)(const NET_LUID*, GUID*) = nullptr;
  NETIO_STATUS(WINAPI* convertInterfaceLuidToIndex)(const NET_LUID*, PNET_IFINDEX) = nullptr;
  DWORD(WINAPI* getBestInterfaceEx)(struct sockaddr*, PDWORD) = nullptr;
  NETIO_STATUS(WINAPI* getIpForwardTable2)(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2*) = nullptr;
  VOID(WINAPI* freeMibTable)(PVOID) = nullptr;
  DWORD(WINAPI* setInterfaceDnsSettings)(GUID, const DnsInterfaceSettings*) = nullptr;
  // Runs the system's netsh with these arguments; an error unless it ends
  // with 0.
  std::function<base::MaybeError(const std::vector<std::string>&)> netsh;
  std::uint32_t windowsBuild = 0;
};

// The running system's functions, looked up once.
const NetworkCalls& systemNetworkCalls();

// "в этой системе нет функции …": what a call through an empty slot gives.
base::Error missingFunction(const char* name);

}  // namespace core::tun::win
