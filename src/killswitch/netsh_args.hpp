#pragma once

#include <string>
#include <string_view>
#include <vector>

// The `netsh advfirewall` argument lists of the kill switch, built in one place
// so that the Linux stand-in is tested against exactly what is sent.
namespace killswitch {

using Args = std::vector<std::string>;

Args deleteRuleArgs(std::string_view name);
Args showRuleArgs(std::string_view name);
Args allowProgramArgs(std::string_view name, std::string_view path);
Args allowFromArgs(std::string_view name, std::string_view localAddresses);
Args allowToArgs(std::string_view name, std::string_view remoteAddresses);
// Default actions of all profiles: inbound always blocked, outbound as asked.
Args outboundPolicyArgs(bool blockOutbound);

}  // namespace killswitch
