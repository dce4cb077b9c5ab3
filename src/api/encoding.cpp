#include "api/encoding.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace api {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string escape(std::string_view s, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, true); }

std::string pathEscape(std::string_view s) { return escape(s, false); }

std::string pingsText(const Pings& pings) {
  std::vector<std::string> entries;
  entries.reserve(pings.size());
  for (const auto& [code, ms] : pings) entries.push_back(code + ":" + std::to_string(ms));
  // Sorted as whole entries, not by code: "a-b:3" and "a:5" order by their
  // third byte, the way the backend sorts them too.
  std::sort(entries.begin(), entries.end());
  return text::join(entries, ",");
}

}  // namespace api
