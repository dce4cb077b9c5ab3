#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace api {

// An absolute http or https URL taken apart as far as a client needs it.
struct Url {
  std::string scheme;    // "http" or "https", lower case
  std::string userinfo;  // "user:password" as written (a proxy's credentials), or empty
  std::string host;      // lower case; an IPv6 literal without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" when the URL has none
};

// Refuses other schemes, an empty host, a bad port and control characters or
// blanks anywhere (they would end up inside the request head).
base::Result<Url> parseUrl(std::string_view url);

// "host:port", with an IPv6 literal in brackets.
std::string joinHostPort(const std::string& host, std::uint16_t port);

// True for a literal IPv4 or IPv6 address.
bool isIpLiteral(const std::string& host);

}  // namespace api
