#include "tunnel/probe.hpp"

#include "base/text.hpp"
#include "common/json_parse.hpp"
#include "core/inbound/http_response.hpp"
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

// A larger answer is no check or statistics answer.
constexpr std::size_t kMaxAnswer = 1 << 20;

// The connection's next bytes appended to `data`; false once the server has closed.
base::Result<bool> readMore(platform::Conn& conn, std::string& data, platform::Deadline deadline) {
  char chunk[4096];
  auto n = conn.readSome(chunk, sizeof chunk, deadline);
  if (!n) return n.error();
  data.append(chunk, *n);
  return *n != 0;
}

}  // namespace

base::Result<HttpAnswer> proxyGet(const CheckEntry& entry, const std::string& url, std::chrono::milliseconds limit) {
  auto target = parseUrl(url);
  if (!target) return target.error();
  auto deadline = platform::deadlineAfter(limit);
  auto conn = platform::dialTcp("127.0.0.1", entry.port, limit);
  if (!conn) return conn.error();

  std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + target->host +
                        "\r\nProxy-Authorization: Basic " + text::base64(entry.user + ":" + entry.pass) +
                        "\r\nUser-Agent: veltovpn-service\r\nConnection: close\r\n\r\n";
  if (auto err = (*conn)->writeAll(request, deadline)) return *err;

  // The head, after any interim answers; the same reader as the core's entry point.
  std::string data;
  core::http::ResponseFraming framing;
  for (;;) {
    auto length = core::http::responseHeadLength(data);
    if (!length) return length.error();
    if (!*length) {
      auto more = readMore(**conn, data, deadline);
      if (!more) return more.error();
      if (!*more) return base::Error("ответ не HTTP");
      continue;
    }
    auto read = core::http::readResponseFraming(std::string_view(data).substr(0, **length), false);
    if (!read) return read.error();
    data.erase(0, **length);
    framing = *read;
    if (!framing.interim) break;
  }

  HttpAnswer answer{framing.status, {}};
  if (framing.untilClose) {
    for (;;) {
      if (data.size() > kMaxAnswer) return base::Error("слишком длинный ответ");
      auto more = readMore(**conn, data, deadline);
      if (!more) return more.error();
      if (!*more) break;
    }
    answer.body = std::move(data);
    return answer;
  }
  core::http::BodyScanner body(framing.body);
  for (;;) {
    auto taken = body.take(data, &answer.body);
    if (!taken) return taken.error();
    if (body.done()) return answer;
    if (answer.body.size() > kMaxAnswer) return base::Error("слишком длинный ответ");
    data.clear();
    auto more = readMore(**conn, data, deadline);
    if (!more) return more.error();
    if (!*more) return base::Error("оборванный ответ");
  }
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
