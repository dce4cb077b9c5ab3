#include "api/origins.hpp"

#include "platform/system.hpp"

namespace api {
namespace {

std::string originFrom(const char* variable, const char* builtIn) {
  std::string origin = platform::getEnv(variable).value_or("");
  if (origin.empty()) origin = builtIn;
  // "https://host/" and "https://host" name the same origin; paths are
  // appended to it with their own slash.
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

}  // namespace

std::string apiOrigin() { return originFrom("VELTOVPN_API_ORIGIN", VELTOVPN_DEFAULT_API_ORIGIN); }

std::string siteOrigin() { return originFrom("VELTOVPN_SITE_ORIGIN", VELTOVPN_DEFAULT_SITE_ORIGIN); }

}  // namespace api
