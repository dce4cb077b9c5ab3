/*
 * Decides whether a request goes through an HTTP proxy, and with which credentials.
 * proxySettingsFrom turns the two variable values into a ProxySettings once; goesDirect then tests
 * each destination against it without reading the environment again. Bypass entries are stored in
 * lower case and compared byte for byte, so destination hosts must be lower case too, as parseUrl
 * leaves them.
 */
#include "api/proxy_env.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "base/text.hpp"
#include "platform/system.hpp"

namespace api {
namespace {

namespace ip = boost::asio::ip;

// Credentials in a URL may be percent-encoded ("p%40ss" for "p@ss").
std::string percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a complete escape is decoded: "%40" gives 4 * 16 + 0 = 64, which is "@". A stray "%" or
    // one with bad digits is copied as it stands, not refused.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string firstSet(const char* upper, const char* lower) {
  // A variable that is set but empty counts as unset, so the lower-case one still gets its turn.
  if (auto v = platform::getEnv(upper); v && !v->empty()) return *v;
  return platform::getEnv(lower).value_or("");
}

// Judged by the text alone, with no lookup: a name that merely resolves to a loopback address is
// not recognised.
bool isLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  auto addr = ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

bool inRange(const ip::address& addr, const std::string& range) {
  boost::system::error_code ec;
  if (addr.is_v4()) {
    auto net = ip::make_network_v4(range, ec);
    return !ec && (addr.to_v4().to_uint() & net.netmask().to_uint()) == net.network().to_uint();
  }
  auto net = ip::make_network_v6(range, ec);
  return !ec && ip::make_network_v6(addr.to_v6(), net.prefix_length()).canonical() == net.canonical();
}

// One no_proxy entry against the destination.
bool matches(const std::string& entry, const std::string& host, std::uint16_t port) {
  if (entry == "*") return true;
  // An entry's own port, when it names one, must be the destination's. A
  // bare IPv6 address has several colons and no port.
  std::string entryHost = entry;
  const std::string wantPort = ":" + std::to_string(port);
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    std::string after = entry.substr(close + 1);
    if (!after.empty() && after != wantPort) return false;
    // "[::1]:8443" yields "::1" here, once the text after the bracket has equalled the wanted
    // port.
    entryHost = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    auto colon = entry.find(':');
    if (entry.substr(colon) != wantPort) return false;
    entryHost = entry.substr(0, colon);
  }

  boost::system::error_code ec;
  auto addr = ip::make_address(host, ec);
  // An address destination is settled inside this block and never reaches the suffix rules below,
  // which are for names. Comparing parsed addresses lets different spellings of one IPv6 address
  // match.
  if (!ec) {
    if (entryHost.find('/') != std::string::npos) return inRange(addr, entryHost);
    auto other = ip::make_address(entryHost, ec);
    return !ec && other == addr;
  }
  // "*.example.com" becomes ".example.com", which matches subdomains but not example.com itself.
  if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
  if (entryHost.starts_with('.')) return host.ends_with(entryHost);
  // The added dot keeps "notexample.com" from matching the entry "example.com".
  return host == entryHost || host.ends_with("." + entryHost);
}

}  // namespace

base::Result<ProxySettings> proxySettingsFrom(const std::string& httpsProxy, const std::string& noProxy) {
  ProxySettings s;
  for (std::string_view rest = noProxy; !rest.empty();) {
    auto comma = rest.find(',');
    std::string entry = text::toLower(text::trimSpace(rest.substr(0, comma)));
    if (!entry.empty()) s.bypass.push_back(entry);
    // Without a comma the rest becomes empty and ends the loop; "a, B,,c" gives a, b and c.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::string value(text::trimSpace(httpsProxy));
  if (value.empty()) return s;
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto url = parseUrl(value);
  if (!url) return url.error().wrap("прокси из HTTPS_PROXY не подходит");
  if (url->scheme != "http")
    return base::Error(
        "прокси из HTTPS_PROXY не подходит: поддерживается "
        "только HTTP-прокси (схема http://)");
  // Basic credentials are encoded from the raw text, so escapes are undone first. From here on
  // they live only in authorization.
  if (!url->userinfo.empty()) s.authorization = "Basic " + text::base64(percentDecode(url->userinfo));
  url->userinfo.clear();
  s.proxy = std::move(*url);
  return s;
}

base::Result<ProxySettings> proxySettingsFromEnvironment() {
  return proxySettingsFrom(firstSet("HTTPS_PROXY", "https_proxy"), firstSet("NO_PROXY", "no_proxy"));
}

bool goesDirect(const ProxySettings& settings, const std::string& host, std::uint16_t port) {
  // False is returned only when a proxy is set, which is why HttpsClient::send can dereference it
  // afterwards.
  if (!settings.proxy || isLoopback(host)) return true;
  for (const auto& entry : settings.bypass) {
    if (matches(entry, host, port)) return true;
  }
  return false;
}

}  // namespace api
