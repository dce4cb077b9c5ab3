#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core::routing {

// An IPv4 or IPv6 address; IPv4 uses the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// A literal address in its standard form, without brackets, or nothing when
// the text is anything else. For addresses written in rules.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// The address that a system resolver takes a destination host for, or nothing
// when it would look the text up as a name. Beyond the standard forms that is
// an IPv6 address with a zone ("fe80::1%eth0") and the older IPv4 forms the
// resolvers of Windows and Linux still read: parts in octal ("010.0.0.1" is
// 8.0.0.1) or hex ("0x7f.1"), and fewer than four parts ("127.1",
// "2130706433"). Routing must see the address the connection will reach.
std::optional<IpAddress> parseHostAddress(std::string_view host);

// The IPv4 address an IPv6 address carries and reaches: IPv4-mapped
// (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d), IPv4-translated
// (::ffff:0:a.b.c.d) and the NAT64 well-known prefix (64:ff9b::a.b.c.d).
std::optional<IpAddress> embeddedIPv4(const IpAddress& a);

// "10.0.0.0/8", "fe80::/10"; a bare address is a prefix of its full length.
// An IPv4-mapped prefix ("::ffff:10.0.0.0/104") is read as the IPv4 prefix it
// covers.
struct IpPrefix {
  IpAddress base;
  int length = 0;

  bool contains(const IpAddress& a) const;
};

std::optional<IpPrefix> parseIpPrefix(std::string_view text);

}  // namespace core::routing
