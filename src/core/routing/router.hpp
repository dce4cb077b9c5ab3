#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/routing/domain_matcher.hpp"
#include "core/routing/ip_prefix.hpp"
#include "core/routing/rule.hpp"

namespace core::routing {

enum class Network : std::uint8_t { tcp, udp };

// What routing knows about one connection. The host is the destination as the
// client gave it: a name or a literal address (IPv6 without brackets). Names
// are never resolved for routing. A name that sniffing found stands in for the
// destination in `domain` conditions; `ip` conditions still see the
// destination, so a name destination matches no `ip` condition.
struct RouteInput {
  std::string_view inboundTag;
  Network network = Network::tcp;
  std::string_view host;
  std::uint16_t port = 0;
  std::optional<std::string_view> sniffedName;
};

// The rules in order; the first rule whose conditions all match picks the
// outbound, and a connection that no rule takes goes to the fallback (the
// first outbound of the document).
class Router {
 public:
  static base::Result<Router> create(const std::vector<Rule>& rules, std::string fallbackOutbound);

  const std::string& route(const RouteInput& in) const;

 private:
  struct CompiledRule {
    std::vector<std::string> inboundTags;
    std::optional<DomainMatcher> domains;
    std::vector<IpPrefix> prefixes;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ports;  // inclusive ranges
    bool tcp = true, udp = true;
    std::string outboundTag;
  };

  static base::Result<CompiledRule> compile(const Rule& rule);
  static bool matches(const CompiledRule& rule, const RouteInput& in, const std::optional<IpAddress>& address);

  std::vector<CompiledRule> rules_;
  std::string fallback_;
};

}  // namespace core::routing
