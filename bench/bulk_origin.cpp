#include "bulk_origin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace bench {
namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
// A connection that neither asks nor reads for this long is given up.
constexpr int kIdleSeconds = 60;

const std::string& chunk() {
  static const std::string bytes = [] {
    std::string b(kChunk, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return b;
  }();
  return bytes;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// N of a "GET /bytes/N HTTP/1.x" request line; nullopt for any other request.
std::optional<std::uint64_t> bytesAsked(std::string_view head) {
  constexpr std::string_view kPrefix = "GET /bytes/";
  if (!head.starts_with(kPrefix)) return std::nullopt;
  head.remove_prefix(kPrefix.size());
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
  if (ec != std::errc() || end == head.data() || *end != ' ') return std::nullopt;
  return n;
}

}  // namespace

BulkOrigin::BulkOrigin() {
  chunk();
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

BulkOrigin::~BulkOrigin() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard hold(lock_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  if (listener_ >= 0) ::close(listener_);
}

void BulkOrigin::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval idle{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    std::lock_guard hold(lock_);
    open_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void BulkOrigin::serve(int fd) {
  std::string buffer;
  char in[4096];
  for (;;) {
    auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer.size() > kMaxRequestHead) break;
      auto n = ::recv(fd, in, sizeof in, 0);
      if (n <= 0) break;
      buffer.append(in, static_cast<std::size_t>(n));
      continue;
    }
    auto asked = bytesAsked(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    if (!asked) {
      sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(*asked) +
        "\r\n\r\n";
    if (!sendAll(fd, head)) break;
    std::uint64_t left = *asked;
    while (left > 0) {
      auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      if (!sendAll(fd, std::string_view(chunk()).substr(0, part))) break;
      left -= part;
    }
    if (left > 0) break;
  }
  forget(fd);
}

void BulkOrigin::forget(int fd) {
  std::lock_guard hold(lock_);
  open_.erase(fd);
  ::close(fd);
}

}  // namespace bench
