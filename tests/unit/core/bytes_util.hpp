#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace coretest {

// "00 01 ff" -> bytes; blanks are ignored.
inline core::Bytes hex(std::string_view text) {
  core::Bytes out;
  int high = -1;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

inline core::Bytes bytes(std::string_view text) { return core::Bytes(text.begin(), text.end()); }

}  // namespace coretest
