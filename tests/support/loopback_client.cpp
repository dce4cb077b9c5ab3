#include "support/loopback_client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testing_support {
namespace {

// The Content-Length value of a response head, nullopt when there is none.
std::optional<std::size_t> contentLength(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view kField = "\r\ncontent-length:";
  auto at = lower.find(kField);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(at + kField.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
  return n;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view data) {
  while (!data.empty()) {
    if (fd_ < 0) return false;
    auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::uint64_t>(n);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackClient::finishSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

LoopbackClient::Fill LoopbackClient::fill() {
  if (fd_ < 0) return Fill::Failed;
  char chunk[64 * 1024];
  auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  // A reset after the last bytes counts as an end, as it does for browsers:
  // a server that closes with unread input left resets the connection.
  if (n == 0 || (n < 0 && errno == ECONNRESET)) return Fill::Ended;
  if (n < 0) return Fill::Failed;
  received_ += static_cast<std::uint64_t>(n);
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return Fill::Read;
}

std::optional<HttpResponse> LoopbackClient::readResponse(bool headOnly) {
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (fill() != Fill::Read) return std::nullopt;
  }
  HttpResponse r;
  r.head = buffer_.substr(0, headEnd + 4);
  buffer_.erase(0, headEnd + 4);
  if (!r.head.starts_with("HTTP/1.") || r.head.size() < 12) return std::nullopt;
  auto [ptr, ec] = std::from_chars(r.head.data() + 9, r.head.data() + 12, r.status);
  if (ec != std::errc()) return std::nullopt;

  if (headOnly || r.status / 100 == 1 || r.status == 204 || r.status == 304) return r;
  if (auto length = contentLength(r.head)) {
    while (buffer_.size() < *length) {
      if (fill() != Fill::Read) return std::nullopt;
    }
    r.body = buffer_.substr(0, *length);
    buffer_.erase(0, *length);
    return r;
  }
  auto rest = readToEnd();
  if (!rest) return std::nullopt;
  r.body = std::move(*rest);
  return r;
}

std::optional<std::string> LoopbackClient::readToEnd() {
  Fill f;
  while ((f = fill()) == Fill::Read) {
  }
  if (f == Fill::Failed) return std::nullopt;
  return std::exchange(buffer_, {});
}

}  // namespace testing_support
