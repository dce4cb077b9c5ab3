#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Parsing JSON text that comes from outside the process: request lines, node
// descriptions, the core's configuration document, the backend's answers and
// the profile all come through here.
namespace jsonf {

// Copying, printing and comparing JSON values recurses once per level of
// nesting, so a short text that nests hundreds of thousands of levels would
// overflow the stack of whichever thread first copies it. Real documents nest
// a handful of levels (the core's configuration, the deepest, reaches eight:
// outbounds, settings, vnext, users); 64 leaves them ample room and keeps
// every recursion over a value shallow.
inline constexpr std::size_t kMaxDepth = 64;

// The offset of the first bracket that opens a level beyond maxDepth, counting
// arrays and objects outside strings; nullopt when the text stays within. One
// pass over the text, nothing allocated.
std::optional<std::size_t> tooDeepAt(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The library's parse with the nesting limit. Text that nests deeper is
// refused before any value is built: with a parse error at the offending
// byte when exceptions are allowed, otherwise as a discarded value.
template <class Json = nlohmann::json>
Json parse(std::string_view text, bool allowExceptions = true) {
  if (auto at = tooDeepAt(text)) {
    if (!allowExceptions) return Json(Json::value_t::discarded);
    throw Json::parse_error::create(101, *at + 1, "вложенность глубже " + std::to_string(kMaxDepth) + " уровней",
                                    nullptr);
  }
  return Json::parse(text.begin(), text.end(), nullptr, allowExceptions);
}

}  // namespace jsonf
