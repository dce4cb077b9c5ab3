#include "core/address.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace core {
namespace {

constexpr std::uint8_t kTypeIPv4 = 1;
constexpr std::uint8_t kTypeDomain = 2;
constexpr std::uint8_t kTypeIPv6 = 3;

// Groups of one IPv6 half ("1:2:3" or "1:2:1.2.3.4"), at most `room` of them.
// An IPv4 tail is allowed only where the address ends, so never in the part
// before a "::".
bool parseGroups(std::string_view text, std::size_t room, std::array<std::uint16_t, 8>& groups, std::size_t& count,
                 bool ipv4Tail) {
  count = 0;
  if (text.empty()) return true;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      if (!ipv4Tail) return false;
      auto v4 = parseIPv4(part);
      if (!v4 || count + 2 > room) return false;
      groups[count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      return true;
    }
    if (part.empty() || part.size() > 4 || count == room) return false;
    unsigned value = 0;
    for (char c : part) {
      int d = text::hexValue(c);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    // Leading zeros are refused: some readers take them as octal.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t headCount = 0;
  std::size_t tailCount = 0;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, 8, head, headCount, true) || headCount != 8) return std::nullopt;
  } else {
    std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(text.substr(0, gap), 7, head, headCount, false)) return std::nullopt;
    if (!parseGroups(after, 7 - headCount, tail, tailCount, true)) return std::nullopt;
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < headCount; ++i) groups[i] = head[i];
  for (std::size_t i = 0; i < tailCount; ++i) groups[8 - tailCount + i] = tail[i];
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

Address Address::fromText(std::string_view host) {
  Address a;
  if (auto v4 = parseIPv4(host)) {
    a.kind = Kind::IPv4;
    std::copy(v4->begin(), v4->end(), a.ip.begin());
    return a;
  }
  std::string_view bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (auto v6 = parseIPv6(bare)) {
    a.kind = Kind::IPv6;
    a.ip = *v6;
    return a;
  }
  a.domain = std::string(host);
  return a;
}

std::string Address::text() const {
  char buf[8];
  if (kind == Kind::Domain) return domain;
  if (kind == Kind::IPv4) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) s += '.';
      s += std::to_string(ip[static_cast<std::size_t>(i)]);
    }
    return s;
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>((ip[2 * i] << 8) | ip[2 * i + 1]);
  // The longest run of two or more zero groups becomes "::", the first one on a tie.
  std::size_t bestStart = 8;
  std::size_t bestLen = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string s;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      s += "::";
      i += bestLen - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    s += buf;
  }
  return s;
}

base::MaybeError appendAddress(Bytes& out, const Address& a) {
  switch (a.kind) {
    case Address::Kind::IPv4:
      out.push_back(kTypeIPv4);
      out.insert(out.end(), a.ip.begin(), a.ip.begin() + 4);
      return std::nullopt;
    case Address::Kind::IPv6:
      out.push_back(kTypeIPv6);
      out.insert(out.end(), a.ip.begin(), a.ip.end());
      return std::nullopt;
    case Address::Kind::Domain:
      break;
  }
  if (a.domain.empty()) return base::Error("пустое имя узла назначения");
  if (a.domain.size() > 255) return base::Error("имя узла назначения длиннее 255 байт");
  out.push_back(kTypeDomain);
  out.push_back(static_cast<std::uint8_t>(a.domain.size()));
  out.insert(out.end(), a.domain.begin(), a.domain.end());
  return std::nullopt;
}

base::Result<std::size_t> readAddress(ByteView in, Address& out) {
  if (in.empty()) return base::Error("нет типа адреса");
  const base::Error truncated("адрес обрезан");
  Address a;
  std::size_t used = 0;
  switch (in[0]) {
    case kTypeIPv4:
      if (in.size() < 5) return truncated;
      a.kind = Address::Kind::IPv4;
      std::copy(in.begin() + 1, in.begin() + 5, a.ip.begin());
      used = 5;
      break;
    case kTypeIPv6:
      if (in.size() < 17) return truncated;
      a.kind = Address::Kind::IPv6;
      std::copy(in.begin() + 1, in.begin() + 17, a.ip.begin());
      used = 17;
      break;
    case kTypeDomain: {
      if (in.size() < 2) return truncated;
      std::size_t len = in[1];
      if (len == 0) return base::Error("пустое имя узла в адресе");
      if (in.size() < 2 + len) return truncated;
      a.kind = Address::Kind::Domain;
      a.domain.assign(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(len));
      used = 2 + len;
      break;
    }
    default:
      return base::Error("неизвестный тип адреса " + std::to_string(in[0]));
  }
  out = std::move(a);
  return used;
}

}  // namespace core
