#pragma once

#include <string>
#include <string_view>

namespace corecfg {

// "tunnel": the adapter carries everything through the server; "sites": the
// adapter carries everything, only the chosen sites go through the server;
// "proxy": only programs that use the local proxy go through the server.
using Mode = std::string;
inline constexpr std::string_view kModeTunnel = "tunnel";
inline constexpr std::string_view kModeSites = "sites";
inline constexpr std::string_view kModeProxy = "proxy";

// The mode a request's text asks for. Only the exact names select proxy or
// sites; anything else (empty, unknown, other letter case) is tunnel, the mode
// that protects the most traffic.
inline Mode toMode(std::string_view text) {
  if (text == kModeProxy || text == kModeSites) return Mode(text);
  return Mode(kModeTunnel);
}

}  // namespace corecfg
