/*
 * Splits a URL into the parts a client dials and sends, refusing what it cannot use with an error
 * that quotes the input. parseUrl works from left to right: scheme, then the authority up to the
 * path, then credentials, host and port within that authority. joinHostPort puts back the brackets
 * that parsing strips from an IPv6 host.
 */
#include "api/url.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "base/text.hpp"

namespace api {

base::Result<Url> parseUrl(std::string_view url) {
  auto bad = [&](const char* why) { return base::Error("адрес " + text::quote(url) + " не подходит: " + why); };
  // The unsigned char matters: where char is signed, bytes of 0x80 and above would be negative and
  // count as control characters.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
    return bad("в нём пробелы или управляющие символы");
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return bad("нет схемы");
  Url u;
  u.scheme = text::toLower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return bad("схема не http и не https");
  std::string_view rest = url.substr(sep + 3);
  // Cutting here first keeps an "@" or ":" in the path or query from being read as credentials or
  // a port.
  auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (u.target.front() != '/') u.target.insert(0, "/");
  // A fragment never goes to the server.
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);

  // The last "@" is the divider, so a password holding a raw "@" stays whole in userinfo.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("не закрыта скобка адреса IPv6");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("после адреса IPv6 лишние символы");
      port = after.substr(1);
    }
    if (!isIpLiteral(std::string(host))) return bad("в скобках не адрес IPv6");
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad("нет имени сервера");
  u.host = text::toLower(host);
  // "host:" with nothing after the colon also gets the scheme's default port.
  if (port.empty()) {
    u.port = u.scheme == "https" ? 443 : 80;
  } else {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Requiring the parse to stop at the very end refuses "80a"; a sign or an overflowing number
    // fails too. The upper bound makes the narrowing below lossless.
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return bad("плохой порт");
    u.port = static_cast<std::uint16_t>(value);
  }
  return u;
}

std::string joinHostPort(const std::string& host, std::uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace api
