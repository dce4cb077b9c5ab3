/*
 * Measures an HTTP proxy on loopback by opening CONNECT tunnels to a loopback origin and fetching
 * "/bytes/N" through them. On each tunnel the order is fixed: send CONNECT, read its head, send
 * GET, read that head, then drain the body. One entry point times a single download, the other
 * runs many tunnels in phases and hands back the open sockets. Failures come back as text in the
 * result, and sockets close through their owner on every early return.
 */
#include "proxy_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

namespace bench {
namespace {

constexpr int kLimitSeconds = 30;
constexpr std::size_t kMaxResponseHead = 16 * 1024;

Socket connectLoopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return s;
  // The limit holds for a single blocking call, not for the whole transfer: a stream that delivers
  // something every few seconds may run far longer than 30 s.
  timeval limit{kLimitSeconds, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Socket();
  return s;
}

// send may take only part of the data, so the view shrinks until nothing is left. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
bool sendAll(const Socket& s, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string authority(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string connectRequest(std::uint16_t port) {
  return "CONNECT " + authority(port) + " HTTP/1.1\r\nHost: " + authority(port) + "\r\n\r\n";
}

std::string getRequest(std::uint16_t port, std::uint64_t bytes) {
  return "GET /bytes/" + std::to_string(bytes) + " HTTP/1.1\r\nHost: " + authority(port) + "\r\n\r\n";
}

struct Head {
  int status = 0;
  std::uint64_t contentLength = 0;
};

// Reads one response head. Reading byte by byte keeps whatever follows it in
// the socket, which costs nothing worth measuring for the few heads read here.
std::optional<Head> readHead(const Socket& s) {
  std::string text;
  char c;
  while (!text.ends_with("\r\n\r\n")) {
    // The size is tested before the next byte is read, so an endless head ends here instead of
    // growing without bound. A closed or timed-out socket ends it too.
    if (text.size() > kMaxResponseHead || ::recv(s.fd(), &c, 1, 0) != 1) return std::nullopt;
    text.push_back(c);
  }
  Head h;
  if (!text.starts_with("HTTP/1.") || text.size() < 12) return std::nullopt;
  // In "HTTP/1.1 200 OK" the status is at offsets 9 to 11, hence the 12-character minimum above.
  // Text that is no number leaves status 0, which callers reject.
  std::from_chars(text.data() + 9, text.data() + 12, h.status);
  // The leading line break ties the match to the start of a header line. For "Content-Length:
  // 1024" the blank is skipped and parsing stops at the carriage return, giving 1024. A head
  // without either spelling keeps length 0.
  for (std::string_view name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    auto at = text.find(name);
    if (at == std::string::npos) continue;
    const char* first = text.data() + at + name.size();
    while (*first == ' ') ++first;
    std::from_chars(first, text.data() + text.size(), h.contentLength);
  }
  return h;
}

// Reads and drops up to `bytes` body bytes; fewer when the stream ends or
// stalls first. Returns how many came.
std::uint64_t drain(const Socket& s, std::uint64_t bytes) {
  // Static storage keeps 256 KiB off the stack, and one buffer per thread lets threads drain at
  // the same time without sharing it.
  static thread_local char buffer[256 * 1024];
  std::uint64_t got = 0;
  while (got < bytes) {
    // Never asks for more than is still due, so later bytes stay in the socket: of 300 KiB, once
    // 256 KiB have come, at most 44 KiB are requested.
    auto n = ::recv(s.fd(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(bytes - got, sizeof buffer)), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

// The answer to CONNECT: a 2xx head.
std::string tunnelEstablished(const Socket& s) {
  auto head = readHead(s);
  if (!head) return "no answer to CONNECT";
  if (head->status / 100 != 2) return "CONNECT answered " + std::to_string(head->status);
  return "";
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// The old descriptor is closed before the new one is taken over, and the source is left at -1 so
// that its destructor closes nothing. Without the self-check an object assigned to itself would
// close its own descriptor.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Download downloadThroughTunnel(std::uint16_t proxyPort, std::uint16_t originPort, std::uint64_t bytes) {
  Download d;
  // Started before the TCP connect, so the time covers connection setup and both request round
  // trips as well as the body. Early failures return with seconds still 0.
  auto start = std::chrono::steady_clock::now();
  Socket s = connectLoopback(proxyPort);
  if (s.fd() < 0 || !sendAll(s, connectRequest(originPort))) {
    d.error = "cannot reach the proxy";
    return d;
  }
  if (d.error = tunnelEstablished(s); !d.error.empty()) return d;
  if (!sendAll(s, getRequest(originPort, bytes))) {
    d.error = "cannot send the request";
    return d;
  }
  auto head = readHead(s);
  if (!head || head->status != 200 || head->contentLength != bytes) {
    d.error = "no 200 answer of the asked length";
    return d;
  }
  d.bytes = drain(s, bytes);
  // A short body is still timed, so bytes and seconds describe the part that arrived.
  if (d.bytes < bytes) d.error = "the download stopped after " + std::to_string(d.bytes) + " bytes";
  d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return d;
}

OpenTunnels openTunnels(std::uint16_t proxyPort, std::uint16_t originPort, int count, std::size_t bytesEach) {
  OpenTunnels result;
  // Keeps the first failure only; the loops go on with the remaining tunnels. With 100 asked for
  // and 3 failing, the result holds 97 sockets and the text of the first failure met.
  auto fail = [&result](std::string text) {
    if (result.error.empty()) result.error = std::move(text);
  };
  std::vector<Socket> asked;
  for (int i = 0; i < count; ++i) {
    Socket s = connectLoopback(proxyPort);
    if (s.fd() >= 0 && sendAll(s, connectRequest(originPort))) {
      asked.push_back(std::move(s));
    } else {
      fail("cannot reach the proxy");
    }
  }
  std::vector<Socket> tunnels;
  // Starts only after every CONNECT is sent, so the proxy has them all pending together. A tunnel
  // that fails is not moved on, and its socket stays open in this vector until the function
  // returns.
  for (auto& s : asked) {
    if (auto err = tunnelEstablished(s); !err.empty()) {
      fail(err);
    } else if (!sendAll(s, getRequest(originPort, bytesEach))) {
      fail("cannot send the request");
    } else {
      tunnels.push_back(std::move(s));
    }
  }
  for (auto& s : tunnels) {
    auto head = readHead(s);
    if (!head || head->status != 200 || drain(s, head->contentLength) != head->contentLength) {
      fail("no answer through a tunnel");
    } else {
      result.sockets.push_back(std::move(s));
    }
  }
  return result;
}

}  // namespace bench
