#include "core/routing/ip_prefix.hpp"

#include <algorithm>

#include "core/address.hpp"

namespace core::routing {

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

std::optional<IpPrefix> parseIpPrefix(std::string_view text) {
  std::size_t slash = text.find('/');
  auto base = parseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  int full = base->v6 ? 128 : 32;
  IpPrefix p{*base, full};
  if (slash == std::string_view::npos) return p;
  std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + (c - '0');
  }
  if (length > full) return std::nullopt;
  p.length = length;
  return p;
}

bool IpPrefix::contains(const IpAddress& a) const {
  if (a.v6 != base.v6) return false;
  std::size_t whole = static_cast<std::size_t>(length / 8);
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + static_cast<std::ptrdiff_t>(whole), a.bytes.begin()))
    return false;
  int rest = length % 8;
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (base.bytes[whole] & mask) == (a.bytes[whole] & mask);
}

}  // namespace core::routing
