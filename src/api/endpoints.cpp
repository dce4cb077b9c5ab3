/*
 * Builds the request paths that carry variable parts, escaping text values so that they cannot
 * alter the path or query around them.
 */
#include "api/endpoints.hpp"

namespace api::path {

std::string config(const Pings& pings) {
  std::string p = pingsText(pings);
  if (p.empty()) return "/config";
  return "/config?pings=" + queryEscape(p);
}

std::string access(std::string_view slot, std::string_view action) {
  std::string out = "/accesses/" + pathEscape(slot);
  // Appended unescaped, so its slashes stay separators.
  out += action;
  return out;
}

std::string revokeDevice(std::int64_t deviceId) { return "/devices/" + std::to_string(deviceId) + "/revoke"; }

std::string version(std::string_view current) {
  return "/version?current=" + queryEscape(current) + "&platform=windows";
}

}  // namespace api::path
