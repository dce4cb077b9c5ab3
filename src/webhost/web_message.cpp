#include "webhost/web_message.hpp"

#include "webhost/page_server.hpp"

namespace webhost {

std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string_view origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return {};
  return std::string(origin);
}

std::optional<PageCall> acceptWebMessage(std::string_view source, std::string_view pageOrigin, std::string_view json) {
  // A document the page led the browser to (a link that escaped, a frame)
  // sees the same bound functions, but its calls must not reach the program.
  if (pageOrigin.empty() || originOf(source) != pageOrigin) return std::nullopt;
  if (json.size() > kMaxMessage) return std::nullopt;
  return parseCall(json);
}

}  // namespace webhost
