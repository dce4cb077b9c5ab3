#include "killswitch/ip_text.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace killswitch {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without sign or leading zeros, at most `max`.
bool isNumber(std::string_view s, int max) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  int n = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n <= max;
}

bool isIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = s.find('.');
    bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return false;
    if (!isNumber(s.substr(0, dot), 255)) return false;
    s = last ? std::string_view() : s.substr(dot + 1);
  }
  return true;
}

// Colon-separated groups of one to four hex digits; an IPv4 address may end
// them and then counts as two groups. Returns the count, or -1.
int groupCount(std::string_view s, bool v4TailAllowed) {
  if (s.empty()) return 0;
  int count = 0;
  for (;;) {
    std::size_t colon = s.find(':');
    std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && v4TailAllowed && group.find('.') != std::string_view::npos) {
      return isIPv4(group) ? count + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (text::hexValue(c) < 0) return -1;
    }
    ++count;
    if (colon == std::string_view::npos) return count;
    s = s.substr(colon + 1);
  }
}

bool isIPv6(std::string_view s) {
  std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) return groupCount(s, true) == 8;
  std::string_view head = s.substr(0, gap);
  std::string_view tail = s.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  int before = groupCount(head, false);
  int after = groupCount(tail, true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

}  // namespace

std::optional<IpFamily> addressFamily(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  std::string_view prefix = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  bool hasPrefix = slash != std::string_view::npos;
  if (isIPv4(address) && (!hasPrefix || isNumber(prefix, 32))) return IpFamily::v4;
  if (isIPv6(address) && (!hasPrefix || isNumber(prefix, 128))) return IpFamily::v6;
  return std::nullopt;
}

}  // namespace killswitch
