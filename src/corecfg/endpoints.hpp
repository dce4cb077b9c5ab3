#pragma once

#include <string>
#include <string_view>

// Names and addresses that the configuration document shares with the tunnel
// code and the kill switch, so that both sides always agree.
namespace corecfg {

// Routing key for the core's metrics facility: a request for this host that
// arrives at the check entry point is answered by the core itself. The
// ".invalid" top-level domain is reserved, so the name can never resolve on
// the public Internet.
inline constexpr std::string_view kMetricsHost = "metrics.veltovpn.invalid";

// A public plain-HTTP page that answers every request with 204 and no body.
inline constexpr std::string_view kDefaultCheckURL = "http://connectivitycheck.gstatic.com/generate_204";
inline constexpr const char* kCheckURLVariable = "VELTOVPN_CHECK_URL";

// The connectivity-check URL: the environment variable when it is set and not
// empty (tests point it at loopback), else the default.
std::string checkURL();

// Own addresses of the virtual adapter; the kill switch lets exactly these through.
inline constexpr std::string_view kAdapterIPv4 = "172.19.0.1";
inline constexpr std::string_view kAdapterIPv6 = "fdfe:dcba:9876::1";

}  // namespace corecfg
