#include "support/http_origin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace testing_support {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

struct Head {
  std::string method;
  std::string target;
  std::string version;
  std::string host;
  std::size_t contentLength = 0;
  bool close = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The request line and the few headers the origin acts on; nullopt for text
// that is no HTTP/1.x request.
std::optional<Head> parseHead(std::string_view text) {
  Head h;
  auto lineEnd = text.find("\r\n");
  std::string_view line = text.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  h.method = line.substr(0, sp1);
  h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  h.version = line.substr(sp2 + 1);
  if (h.version != "HTTP/1.1" && h.version != "HTTP/1.0") return std::nullopt;
  bool keepAlive = false;
  text.remove_prefix(lineEnd + 2);
  while (!text.empty()) {
    auto end = text.find("\r\n");
    std::string_view header = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(trim(header.substr(0, colon)));
    std::string_view value = trim(header.substr(colon + 1));
    if (name == "host") {
      h.host = value;
    } else if (name == "content-length") {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), h.contentLength);
      if (ec != std::errc() || ptr != value.data() + value.size() || h.contentLength > kMaxBody) return std::nullopt;
    } else if (name == "connection") {
      h.close = lower(value) == "close";
      keepAlive = lower(value) == "keep-alive";
    }
  }
  if (h.version == "HTTP/1.0" && !keepAlive) h.close = true;
  return h;
}

std::string response(const Head& h) {
  std::string body = "hello";
  if (h.method == "GET" && h.target == "/generate_204") return "HTTP/1.1 204 No Content\r\n\r\n";
  constexpr std::string_view kBytes = "/bytes/";
  if (h.method == "GET" && h.target.starts_with(kBytes)) {
    std::size_t n = 0;
    const char* first = h.target.data() + kBytes.size();
    const char* last = h.target.data() + h.target.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && ptr == last && n <= kMaxBody) body = patternBytes(n);
  }
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  if (h.close) out += "Connection: close\r\n";
  return out + "\r\n" + body;
}

}  // namespace

struct HttpOrigin::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::uint16_t port = acceptor.local_endpoint().port();
  mutable std::mutex lock;
  std::size_t connections = 0;
  std::vector<OriginRequest> requests;
  std::thread thread;

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      {
        std::lock_guard hold(lock);
        ++connections;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      auto remote = socket.remote_endpoint();
      std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
      std::string buffer;
      for (;;) {
        std::size_t headSize = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxHead),
                                                               "\r\n\r\n", asio::use_awaitable);
        std::string text = buffer.substr(0, headSize);
        buffer.erase(0, headSize);
        auto head = parseHead(text);
        if (!head) co_return;
        if (buffer.size() < head->contentLength) {
          co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                    asio::transfer_exactly(head->contentLength - buffer.size()), asio::use_awaitable);
        }
        OriginRequest request{peer,       head->method,    head->target,
                              head->host, std::move(text), buffer.substr(0, head->contentLength)};
        buffer.erase(0, head->contentLength);
        // Recorded before the answer leaves, so a client that has its answer
        // always finds its request here.
        {
          std::lock_guard hold(lock);
          requests.push_back(std::move(request));
        }
        // A named answer rather than a temporary: GCC 12 mishandles the
        // lifetime of temporaries inside co_await expressions.
        std::string answer = response(*head);
        co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
        if (head->close) {
          socket.shutdown(tcp::socket::shutdown_send);
          co_return;
        }
      }
    } catch (const boost::system::system_error&) {
      // The client went away or sent too much; the connection simply ends.
    }
  }
};

HttpOrigin::HttpOrigin() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpOrigin::~HttpOrigin() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpOrigin::port() const { return impl_->port; }

std::size_t HttpOrigin::connections() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connections;
}

std::vector<OriginRequest> HttpOrigin::requests() const {
  std::lock_guard hold(impl_->lock);
  return impl_->requests;
}

std::string patternBytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return out;
}

}  // namespace testing_support
