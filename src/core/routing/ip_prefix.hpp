#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core::routing {

// An IPv4 or IPv6 address; IPv4 uses the first four bytes. The families never
// match each other: an IPv4 prefix says nothing about "::ffff:10.0.0.1".
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// A literal address without brackets, or nothing when the text is a name.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// "10.0.0.0/8", "fe80::/10"; a bare address is a prefix of its full length.
struct IpPrefix {
  IpAddress base;
  int length = 0;

  bool contains(const IpAddress& a) const;
};

std::optional<IpPrefix> parseIpPrefix(std::string_view text);

}  // namespace core::routing
