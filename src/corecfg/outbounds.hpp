#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "corecfg/node.hpp"

namespace corecfg {

// Tags of the core's outbounds, named by the routing rules.
inline constexpr std::string_view kOutboundProxy = "proxy";
inline constexpr std::string_view kOutboundDirect = "direct";
inline constexpr std::string_view kOutboundBlock = "block";
inline constexpr std::string_view kOutboundMetrics = "metrics";

// The document's `outbounds`: the VLESS outbound to the node over the
// profile's transport, then "direct" and "block". Fails only when the node's
// port is no TCP port.
base::Result<nlohmann::ordered_json> outbounds(const Map& node, const Map& profile, std::string_view uuid, bool mux);

}  // namespace corecfg
