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
// are never resolved for routing; an address in a form the system resolver
// reads (older IPv4 forms, IPv4 inside IPv6) is taken as the address it
// reaches, for `ip` conditions, which see only addresses.
//
// A `domain` condition is met when either name matches: the destination's
// own name or the one sniffing found in the first bytes. Either may be the
// site the user listed, and a listed site must not leave through another
// outbound because the other name differs.
//
// A TLS greeting with an encrypted client hello shows only the outer name of
// the server that decrypts it; the real name inside may be any site. When
// the client named no host of its own (the destination is an address), a
// `domain` condition is then taken as met: the connection goes where a
// listed name would send it, not where unlisted traffic goes.
struct RouteInput {
  std::string_view inboundTag;
  Network network = Network::tcp;
  std::string_view host;
  std::uint16_t port = 0;
  std::optional<std::string_view> sniffedName;
  bool nameHidden = false;  // the greeting carried an encrypted client hello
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
  // The destination as routing reads it.
  struct Destination {
    std::optional<IpAddress> address;
    std::optional<IpAddress> embeddedV4;  // the IPv4 address an IPv6 one reaches
  };

  static bool matches(const CompiledRule& rule, const RouteInput& in, const Destination& to);

  std::vector<CompiledRule> rules_;
  std::string fallback_;
};

}  // namespace core::routing
