/*
 * Sorts a start by its first argument and builds the log line that records all the arguments with
 * their control characters made visible.
 */
#include "desktop/launch.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "desktop/link.hpp"

namespace desktop {
namespace {

std::string escapeControls(std::string_view arg) {
  std::string out;
  for (char c : arg) {
    // Unsigned, or UTF-8 bytes from 0x80 up could be negative, fall below 0x20 and be escaped
    // instead of copied.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // Room for the backslash, the x, two hex digits and the closing zero: byte 0x1b becomes
      // \x1b.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    }
  }
  return out;
}

}  // namespace

Launch launchOf(const std::vector<std::string>& args) {
  if (args.empty()) return Launch::Ordinary;
  std::string_view first = args.front();
  if (first == "--install-service") return Launch::InstallService;
  // substr stops at the end of a shorter argument, which then simply compares unequal.
  if (text::equalsIgnoreCase(first.substr(0, kLinkScheme.size()), kLinkScheme)) return Launch::DeepLink;
  if (first == "--tray") return Launch::Tray;
  return Launch::Ordinary;
}

std::string startLine(std::string_view version, const std::vector<std::string>& args) {
  std::string line = "запуск: версия ";
  line += version;
  line += ", аргументы [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += escapeControls(args[i]);
  }
  line += ']';
  return line;
}

}  // namespace desktop
