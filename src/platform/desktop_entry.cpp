#include "platform/desktop_entry.hpp"

namespace platform {

std::optional<std::string> desktopExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    switch (c) {
      case '"':
      case '`':
      case '$': quoted += "\\\\"; break;
      case '\\': quoted += "\\\\\\"; break;
      case '%': quoted += '%'; break;
      default: break;
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace platform
