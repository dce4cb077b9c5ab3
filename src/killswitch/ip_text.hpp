#pragma once

#include <optional>
#include <string_view>

namespace killswitch {

enum class IpFamily { v4, v6 };

// The family of an address or prefix written the usual way ("10.0.0.0/8",
// "fe80::/10", "fdfe:dcba:9876::1"); nullopt for anything else, host names
// included, so that a text that is not an address never reaches a tool that
// would look it up.
std::optional<IpFamily> addressFamily(std::string_view text);

}  // namespace killswitch
