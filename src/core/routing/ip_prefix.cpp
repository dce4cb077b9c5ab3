/*
 * Reads address and prefix text into 16-byte values and tests membership by comparing leading
 * bits. Prefixes accept standard address forms only, while destination hosts are also tried with a
 * zone and in the older IPv4 spellings. An IPv4 address found inside an IPv6 one is returned
 * separately, so a caller can test both against its prefixes.
 */
#include "core/routing/ip_prefix.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "core/address.hpp"

namespace core::routing {
namespace {

// Most significant byte first: 0x7F000001 becomes 127, 0, 0, 1.
IpAddress v4Address(std::uint32_t value) {
  IpAddress a;
  for (std::size_t i = 0; i < 4; ++i) a.bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  return a;
}

bool startsWith(const IpAddress& a, std::initializer_list<std::uint8_t> prefix) {
  return std::equal(prefix.begin(), prefix.end(), a.bytes.begin());
}

// One part of an older IPv4 form: decimal, octal after a leading 0, hex after
// 0x.
std::optional<std::uint64_t> legacyPart(std::string_view s) {
  unsigned base = 10;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    // A bare "0x" is left empty by this and refused below; a bare "0" never gets here and stays
    // decimal.
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // Longer parts overflow 32 bits whatever their base; the readers refuse them.
  if (s.empty() || s.size() > 11) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = text::hexValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // Cannot overflow: eleven hex digits need 44 bits.
    v = v * base + static_cast<unsigned>(d);
  }
  return v;
}

// The forms inet_aton reads: one to four parts, the last filling the bytes
// left.
std::optional<IpAddress> parseLegacyIPv4(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    std::size_t dot = text.find('.');
    auto part = legacyPart(text.substr(0, dot));
    // Refuses a fifth part, and through legacyPart also empty parts, as in "1..2" or after a final
    // dot.
    if (!part || parts.size() == 4) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    value |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  }
  // The last part may fill all bytes the others leave. For "127.1" there are two parts, so the
  // limit is 0xFFFFFF and the result is 0x7F000000 | 1, or 127.0.0.1.
  std::uint64_t lastMax = 0xFFFFFFFFull >> (8 * (parts.size() - 1));
  if (parts.back() > lastMax) return std::nullopt;
  return v4Address(value | static_cast<std::uint32_t>(parts.back()));
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  IpAddress a;
  if (auto v4 = parseIPv4(text)) {
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  if (auto v6 = parseIPv6(text)) {
    a.v6 = true;
    a.bytes = *v6;
    return a;
  }
  return std::nullopt;
}

std::optional<IpAddress> parseHostAddress(std::string_view host) {
  if (auto a = parseIpAddress(host)) return a;
  std::size_t zone = host.find('%');
  if (zone != std::string_view::npos && zone + 1 < host.size()) {
    auto a = parseIpAddress(host.substr(0, zone));
    // The zone is dropped from the result, and only IPv6 may have one.
    if (a && a->v6) return a;
  }
  return parseLegacyIPv4(host);
}

std::optional<IpAddress> embeddedIPv4(const IpAddress& a) {
  if (!a.v6) return std::nullopt;
  constexpr std::uint8_t ff = 0xFF;
  bool mapped = startsWith(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ff, ff});
  bool translated = startsWith(a, {0, 0, 0, 0, 0, 0, 0, 0, ff, ff, 0, 0});
  bool nat64 = startsWith(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0});
  // Not "::" and "::1", IPv6's own unspecified and loopback addresses, nor
  // the rest of ::/104, which would be IPv4's unroutable 0.0.0.0/8.
  bool compatible = startsWith(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) && a.bytes[12] != 0;
  if (!mapped && !translated && !nat64 && !compatible) return std::nullopt;
  IpAddress v4;
  // All four forms keep the IPv4 address in their last four bytes.
  std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
  return v4;
}

std::optional<IpPrefix> parseIpPrefix(std::string_view text) {
  std::size_t slash = text.find('/');
  auto base = parseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  int full = base->v6 ? 128 : 32;
  IpPrefix p{*base, full};
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // An empty length and leading zeros are refused, so "/08" is not read as 8; "/0" alone is
    // valid.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    int length = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + (c - '0');
    }
    if (length > full) return std::nullopt;
    p.length = length;
  }
  constexpr std::uint8_t ff = 0xFF;
  if (p.base.v6 && p.length >= 96 && startsWith(p.base, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ff, ff})) {
    p.base = *embeddedIPv4(p.base);
    p.length -= 96;
  }
  return p;
}

bool IpPrefix::contains(const IpAddress& a) const {
  // The families never match each other here, even for a mapped address; the caller tests the
  // embedded IPv4 address itself.
  if (a.v6 != base.v6) return false;
  std::size_t whole = static_cast<std::size_t>(length / 8);
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + static_cast<std::ptrdiff_t>(whole), a.bytes.begin()))
    return false;
  int rest = length % 8;
  // This return also keeps a full /128 from reading bytes[16], past the end of the array.
  if (rest == 0) return true;
  // For a /10, one whole byte is compared above and the mask is 0xC0, the top two bits of the
  // next.
  auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (base.bytes[whole] & mask) == (a.bytes[whole] & mask);
}

}  // namespace core::routing
