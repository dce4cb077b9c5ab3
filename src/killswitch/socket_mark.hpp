#pragma once

#include <cstdint>

namespace killswitch {

// The mark the proxy core puts on its outbound sockets (SO_MARK on Linux).
// The Linux kill switch lets marked traffic out, which is how it recognises
// the service's own connections to the VPN server: nftables cannot match a
// program by its path the way the Windows firewall does. "velt" in ASCII.
inline constexpr std::uint32_t kServiceSocketMark = 0x76656c74;

}  // namespace killswitch
