#include "tunnel/probe.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "common/json_parse.hpp"
#include "platform/net.hpp"

namespace tunnel {
namespace {

struct Url {
  std::string host;  // with the port when one was given
  std::string path;
};

base::Result<Url> parseUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return base::Error("не http-адрес: " + url);
  std::string rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  Url u{rest.substr(0, slash), slash == std::string::npos ? "/" : rest.substr(slash)};
  if (u.host.empty()) return base::Error("нет хоста в адресе: " + url);
  return u;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The header's value from a header block, matched without regard to case.
std::optional<std::string> header(const std::string& head, const std::string& name) {
  std::string lowered = lower(head);
  std::string key = "\r\n" + lower(name) + ":";
  std::size_t at = lowered.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + key.size();
  std::size_t end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(" \t"));
  value.erase(value.find_last_not_of(" \t") + 1);
  return value;
}

base::Result<std::string> unchunk(const std::string& body) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) return base::Error("оборванный ответ");
    std::size_t size = 0;
    try {
      size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    } catch (...) {
      return base::Error("неверный размер куска");
    }
    pos = eol + 2;
    if (size == 0) return out;
    if (pos + size > body.size()) return base::Error("оборванный ответ");
    out.append(body, pos, size);
    pos += size + 2;
  }
}

}  // namespace

base::Result<HttpAnswer> proxyGet(const CheckEntry& entry, const std::string& url, std::chrono::milliseconds limit) {
  auto target = parseUrl(url);
  if (!target) return target.error();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto conn = platform::dialTcp("127.0.0.1", entry.port, limit);
  if (!conn) return conn.error();

  std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + target->host +
                        "\r\nProxy-Authorization: Basic " + text::base64(entry.user + ":" + entry.pass) +
                        "\r\nUser-Agent: veltovpn-service\r\nConnection: close\r\n\r\n";
  if (auto err = (*conn)->writeAll(request, deadline)) return *err;

  std::string data;
  char chunk[4096];
  for (;;) {
    auto n = (*conn)->readSome(chunk, sizeof chunk, deadline);
    if (!n) return n.error();
    if (*n == 0) break;
    data.append(chunk, *n);
    if (data.size() > (1 << 20)) return base::Error("слишком длинный ответ");
  }

  std::size_t headEnd = data.find("\r\n\r\n");
  if (data.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos || data.size() < 12)
    return base::Error("ответ не HTTP");
  HttpAnswer answer;
  try {
    answer.status = std::stoi(data.substr(9, 3));
  } catch (...) {
    return base::Error("ответ не HTTP");
  }
  std::string head = data.substr(0, headEnd + 2);
  std::string body = data.substr(headEnd + 4);
  auto encoding = header(head, "Transfer-Encoding");
  if (encoding && lower(*encoding).find("chunked") != std::string::npos) {
    auto plain = unchunk(body);
    if (!plain) return plain.error();
    body = std::move(*plain);
  } else if (auto length = header(head, "Content-Length")) {
    std::size_t want = 0;
    try {
      want = std::stoul(*length);
    } catch (...) {
      return base::Error("неверная длина ответа");
    }
    if (body.size() < want) return base::Error("оборванный ответ");
    body.resize(want);
  }
  answer.body = std::move(body);
  return answer;
}

bool health(const CheckEntry& entry, const std::string& checkUrl, int requests, std::chrono::milliseconds limit) {
  for (int i = 0; i < requests; ++i) {
    auto answer = proxyGet(entry, checkUrl, limit);
    if (answer && answer->status == 204) return true;
  }
  return false;
}

std::optional<Counters> parseStats(const std::string& body, const std::string& tag) {
  auto j = jsonf::parse(body, false);
  if (!j.is_object()) return std::nullopt;
  auto stats = j.find("stats");
  if (stats == j.end() || !stats->is_object()) return std::nullopt;
  auto inbound = stats->find("inbound");
  if (inbound == stats->end() || !inbound->is_object()) return std::nullopt;
  auto entry = inbound->find(tag);
  if (entry == inbound->end() || !entry->is_object()) return std::nullopt;
  Counters c;
  auto down = entry->find("downlink");
  auto up = entry->find("uplink");
  if (down == entry->end() || up == entry->end() || !down->is_number_integer() || !up->is_number_integer())
    return std::nullopt;
  c.down = down->get<std::int64_t>();
  c.up = up->get<std::int64_t>();
  return c;
}

}  // namespace tunnel
