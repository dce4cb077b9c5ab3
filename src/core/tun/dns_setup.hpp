#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the Windows adapter gets its DNS servers.
namespace core::tun {

// SetInterfaceDnsSettings exists from Windows 10 build 19041 on; older
// builds, and systems whose iphlpapi lacks it, are set up with netsh.
enum class DnsMethod { InterfaceSettings, Netsh };
DnsMethod chooseDnsMethod(std::uint32_t windowsBuild, bool interfaceSettingsPresent);

// The server list as SetInterfaceDnsSettings takes it: addresses separated by
// commas.
std::string joinServers(const std::vector<std::string>& servers);

// netsh's arguments that give the interface `servers` of one family, in
// order: the first replaces what the interface had, the rest are added
// behind it. The interface is named by its index, which unlike its name
// never needs quoting. netsh is told not to check the servers, which would
// send queries before the routes are ready.
std::vector<std::vector<std::string>> netshDnsCommands(std::uint32_t interfaceIndex, bool v6,
                                                       const std::vector<std::string>& servers);

}  // namespace core::tun
