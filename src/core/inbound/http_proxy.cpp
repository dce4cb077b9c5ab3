#include "core/inbound/http_proxy.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "core/address.hpp"
#include "core/routing/ip_prefix.hpp"

namespace core::http {
namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
// A longer name cannot be carried to the server in the proxy protocols.
constexpr std::size_t kMaxHostLength = 255;

// Removed before a request goes upstream: they concern only the client's
// connection to this proxy. Transfer-Encoding is hop-by-hop too, but the body
// is relayed as it came, chunks and all: dropping the field would leave the
// server reading the chunks as the next request. Trailer stays for the same
// reason: it announces the trailer section, which goes along with the chunks.
// "Trailers" is the misspelling in an old list of these fields; a client that
// took the list at its word may send it.
constexpr std::array<std::string_view, 8> kHopByHop = {"Connection",          "Keep-Alive", "Proxy-Connection",
                                                       "Proxy-Authenticate",  "TE",         "Trailers",
                                                       "Proxy-Authorization", "Upgrade"};

// The comma-separated items of every field of this name, trimmed, empty ones left out.
std::vector<std::string_view> listItems(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> items;
  for (const Header& h : headers.all()) {
    if (!text::equalsIgnoreCase(h.name, name)) continue;
    std::string_view rest = h.value;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view item = text::trimBlanks(rest.substr(0, comma));
      if (!item.empty()) items.push_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

bool hasItem(const Headers& headers, std::string_view name, std::string_view item) {
  for (std::string_view i : listItems(headers, name))
    if (text::equalsIgnoreCase(i, item)) return true;
  return false;
}

// Decimal digits only, no sign or blanks, as in a port or a Content-Length.
std::optional<std::uint64_t> readDecimal(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "host", "host:port", "[v6]" or "[v6]:port"; an empty port is the default one.
base::Result<Target> readAuthority(std::string_view authority, std::uint16_t defaultPort) {
  if (authority.find('@') != std::string_view::npos)
    return base::Error("учётные данные в адресе назначения не поддерживаются");
  Target t;
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Error("неверный адрес назначения");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return base::Error("неверный адрес назначения");
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
    if (!parseIPv6(host)) return base::Error("неверный адрес назначения");
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    hasPort = colon != std::string_view::npos;
    if (hasPort) port = authority.substr(colon + 1);
    for (char c : host) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7F || std::string_view("[]/?#@:\\").find(c) != std::string_view::npos)
        return base::Error("неверный адрес назначения");
    }
  }
  if (host.empty()) return base::Error("нет узла назначения");
  if (host.size() > kMaxHostLength) return base::Error("имя узла назначения длиннее 255 байт");
  t.host = host;
  // "010.0.0.1" or "0x7f.1" would reach the address a resolver reads in it:
  // routing, the dial and the server all get that address in its one form.
  if (auto a = routing::parseHostAddress(host); a && !a->v6 && !parseIPv4(host))
    t.host = Address{Address::Kind::IPv4, a->bytes, {}}.text();
  t.port = defaultPort;
  if (hasPort && !port.empty()) {
    auto value = readDecimal(port, 5);
    if (!value || *value == 0 || *value > 65535) return base::Error("неверный порт назначения");
    t.port = static_cast<std::uint16_t>(*value);
  }
  return t;
}

base::Result<BodyFraming> readFraming(const RequestHead& head) {
  BodyFraming f;
  std::vector<std::string_view> codings = listItems(head.headers, "Transfer-Encoding");
  std::size_t lengths = head.headers.count("Content-Length");
  // Two ways to find the end of one body let two readers disagree about
  // where the next request starts, so such requests are refused.
  if (head.headers.count("Transfer-Encoding") > 0) {
    if (lengths > 0) return base::Error("в запросе и Transfer-Encoding, и Content-Length");
    if (head.version == "HTTP/1.0") return base::Error("Transfer-Encoding в запросе HTTP/1.0");
    if (codings.empty() || !text::equalsIgnoreCase(codings.back(), "chunked"))
      return base::Error("тело запроса без кодирования chunked");
    f.kind = BodyFraming::Kind::chunked;
    return f;
  }
  if (lengths > 1) return base::Error("несколько полей Content-Length");
  if (lengths == 1) {
    auto length = readDecimal(*head.headers.find("Content-Length"), 18);
    if (!length) return base::Error("неверный Content-Length");
    f.kind = BodyFraming::Kind::length;
    f.length = *length;
  }
  return f;
}

bool keepsAlive(const RequestHead& head) {
  bool close = hasItem(head.headers, "Connection", "close") || hasItem(head.headers, "Proxy-Connection", "close");
  if (head.version == "HTTP/1.1") return !close;
  return !close &&
         (hasItem(head.headers, "Connection", "keep-alive") || hasItem(head.headers, "Proxy-Connection", "keep-alive"));
}

// One pass over the fields, whatever Connection lists: a head of many fields
// naming many others costs no more than its length.
Headers upstreamHeaders(const Headers& in) {
  auto drop = hopByHopNames(listItems(in, "Connection"));
  Headers out;
  for (const Header& h : in.all())
    if (drop.count(text::asciiLower(h.name)) == 0) out.add(h.name, h.value);
  return out;
}

}  // namespace

std::unordered_set<std::string> hopByHopNames(const std::vector<std::string_view>& connectionItems) {
  std::unordered_set<std::string> names;
  for (std::string_view name : kHopByHop) names.insert(text::asciiLower(name));
  for (std::string_view name : connectionItems) names.insert(text::asciiLower(name));
  // Without them the next side would read the message differently.
  for (std::string_view keep : {"content-length", "transfer-encoding", "host"}) names.erase(std::string(keep));
  return names;
}

base::Result<ProxyRequest> readProxyRequest(const RequestHead& head) {
  ProxyRequest r;
  if (head.method == "CONNECT") {
    auto target = readAuthority(head.target, kHttpPort);
    if (!target) return target.error();
    r.tunnel = true;
    r.target = std::move(*target);
    return r;
  }

  Headers headers = upstreamHeaders(head.headers);
  std::string_view origin;
  // An origin-form target starts with "/"; a "://" in its query is no scheme.
  std::size_t schemeEnd = head.target.starts_with('/') ? std::string::npos : head.target.find("://");
  if (schemeEnd != std::string::npos) {
    std::string_view scheme = std::string_view(head.target).substr(0, schemeEnd);
    std::uint16_t defaultPort = 0;
    if (text::equalsIgnoreCase(scheme, "http")) {
      defaultPort = kHttpPort;
    } else if (text::equalsIgnoreCase(scheme, "https")) {
      defaultPort = kHttpsPort;
    } else {
      return base::Error("неподдерживаемая схема \"" + std::string(scheme) + "\"");
    }
    std::string_view rest = std::string_view(head.target).substr(schemeEnd + 3);
    std::size_t pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    auto target = readAuthority(authority, defaultPort);
    if (!target) return target.error();
    r.target = std::move(*target);
    headers.putFirst("Host", std::string(authority));
    origin = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    origin = origin.substr(0, origin.find('#'));
  } else if (!head.target.empty() && head.target.front() == '/') {
    std::size_t hosts = head.headers.count("Host");
    if (hosts == 0) return base::Error("нет узла назначения");
    if (hosts > 1) return base::Error("несколько полей Host");
    auto target = readAuthority(*head.headers.find("Host"), kHttpPort);
    if (!target) return target.error();
    r.target = std::move(*target);
    origin = head.target;
  } else {
    return base::Error("неверная цель запроса");
  }

  auto framing = readFraming(head);
  if (!framing) return framing.error();
  r.body = *framing;
  r.keepAlive = keepsAlive(head);

  std::string& out = r.upstreamHead;
  out += head.method;
  out += ' ';
  // An absolute URL without a path names the server's root, or the server
  // itself for OPTIONS.
  if (origin.empty() && head.method == "OPTIONS") {
    out += '*';
  } else {
    if (origin.empty() || origin.front() == '?') out += '/';
    out += origin;
  }
  out += ' ';
  out += head.version;
  out += "\r\n";
  for (const Header& h : headers.all()) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
  // The Host field this proxy adds may take a head over the limits that
  // servers, like this proxy, set for what they read.
  if (headers.all().size() > kMaxHeaderFields)
    return base::Error("в заголовке запроса больше " + std::to_string(kMaxHeaderFields) + " полей");
  if (out.size() > kMaxHeadSize) return base::Error("заголовок запроса длиннее 64 КиБ");
  return r;
}

}  // namespace core::http
