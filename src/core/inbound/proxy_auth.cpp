#include "core/inbound/proxy_auth.hpp"

#include <string_view>

#include "base/text.hpp"

namespace core::http {
namespace {

// Runs over all of `expected` whatever `given` holds; differences are
// gathered, never acted on early.
bool sameSecret(std::string_view given, std::string_view expected) {
  unsigned diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(g ^ expected[i]);
  }
  return diff == 0;
}

}  // namespace

bool authorized(const Headers& headers, const std::vector<Account>& accounts) {
  if (accounts.empty()) return true;
  const std::string* field = headers.find("Proxy-Authorization");
  if (field == nullptr) return false;
  std::string_view value = *field;
  std::size_t space = value.find(' ');
  if (space == std::string_view::npos || !text::equalsIgnoreCase(value.substr(0, space), "Basic")) return false;
  std::string_view token = value.substr(space + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  bool match = false;
  for (const Account& a : accounts) match |= sameSecret(token, text::base64(a.user + ":" + a.pass));
  return match;
}

}  // namespace core::http
