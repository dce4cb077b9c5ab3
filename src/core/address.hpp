#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/bytes.hpp"

namespace core {

// A destination host as the proxy protocols carry it: an IPv4 or IPv6 address
// or a domain name that the server resolves.
struct Address {
  enum class Kind : std::uint8_t { IPv4, Domain, IPv6 };

  Kind kind = Kind::Domain;
  std::array<std::uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  std::string domain;

  // An address literal becomes an address (IPv6 with or without brackets);
  // any other text is taken as a domain name.
  static Address fromText(std::string_view host);
  // The literal or the name; IPv6 without brackets.
  std::string text() const;

  friend bool operator==(const Address&, const Address&) = default;
};

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text);

// The type byte and the address with the codes VLESS and Mux.Cool share:
// 1 IPv4, 2 domain (length byte, then the name), 3 IPv6. A domain must have
// 1 to 255 bytes.
base::MaybeError appendAddress(Bytes& out, const Address& a);

// Reads a type byte and an address from the front of complete data; returns
// the number of bytes it took.
base::Result<std::size_t> readAddress(ByteView in, Address& out);

}  // namespace core
