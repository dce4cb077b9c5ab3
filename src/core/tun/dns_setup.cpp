/*
 * Chooses how the adapter's DNS servers get set and builds the input each way takes: one joined
 * string, or a list of netsh argument vectors. Nothing is executed here; each result depends only
 * on the arguments.
 */
#include "core/tun/dns_setup.hpp"

namespace core::tun {

namespace {

constexpr std::uint32_t kInterfaceSettingsBuild = 19041;

}  // namespace

DnsMethod chooseDnsMethod(std::uint32_t windowsBuild, bool interfaceSettingsPresent) {
  // Both conditions must hold: build 19041 without the function still falls back to netsh.
  return windowsBuild >= kInterfaceSettingsBuild && interfaceSettingsPresent ? DnsMethod::InterfaceSettings
                                                                             : DnsMethod::Netsh;
}

std::string joinServers(const std::vector<std::string>& servers) {
  std::string joined;
  for (const auto& s : servers) {
    if (!joined.empty()) joined += ',';
    joined += s;
  }
  return joined;
}

std::vector<std::vector<std::string>> netshDnsCommands(std::uint32_t interfaceIndex, bool v6,
                                                       const std::vector<std::string>& servers) {
  std::vector<std::vector<std::string>> commands;
  const std::string family = v6 ? "ipv6" : "ipv4";
  const std::string name = "name=" + std::to_string(interfaceIndex);
  // An empty list yields no commands, so nothing gets cleared. Indexes count from 1: servers[1] is
  // added with index=2, right behind the one that "set" put first.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i == 0)
      commands.push_back({"interface", family, "set", "dnsservers", name, "source=static", "address=" + servers[i],
                          "register=none", "validate=no"});
    else
      commands.push_back({"interface", family, "add", "dnsservers", name, "address=" + servers[i],
                          "index=" + std::to_string(i + 1), "validate=no"});
  }
  return commands;
}

}  // namespace core::tun
