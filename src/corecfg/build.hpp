#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "corecfg/mode.hpp"
#include "corecfg/node.hpp"

namespace corecfg {

// Tags of the core's entry points: the local proxy (proxy mode), the virtual
// adapter (sites and tunnel modes) and the private proxy of the service's own
// probes (every mode).
inline constexpr std::string_view kInboundProxy = "proxy-in";
inline constexpr std::string_view kInboundTun = "tun-in";
inline constexpr std::string_view kInboundCheck = "check-in";

// Name and description of the virtual adapter when the caller gives no name.
inline constexpr std::string_view kAdapterDefaultName = "Velto VPN";

// The complete configuration document of the proxy core for one attempt over
// one transport profile, as compact JSON text. `proxyPort` counts in proxy mode
// only, `sites` in sites mode only; a mode other than proxy or sites is built
// as tunnel. Keeps no state and changes none of its inputs, so any thread may
// call it.
base::Result<std::string> Build(const Map& node, const Map& profile, std::string_view uuid, const Mode& mode,
                                int checkPort, std::string_view checkUser, std::string_view checkPass, int proxyPort,
                                bool mux, const std::vector<std::string>& sites, std::string_view adapterName,
                                bool dnsViaTunnel);

}  // namespace corecfg
