#pragma once

#include <string>
#include <vector>

namespace core::routing {

// One routing rule as the configuration document writes it. Every condition
// that is given must match; an empty list or string is no condition at all.
struct Rule {
  std::vector<std::string> inboundTag;  // exact entry point tags
  std::vector<std::string> domain;      // "domain:", "full:", "regexp:", "keyword:" or a bare substring
  std::vector<std::string> ip;          // addresses and CIDR prefixes, IPv4 and IPv6
  std::string port;                     // "53", "1000-2000", "53,443,1000-2000"
  std::string network;                  // "tcp", "udp", "tcp,udp"
  std::string outboundTag;
};

}  // namespace core::routing
