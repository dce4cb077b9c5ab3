#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The load the proxy benchmarks put on an HTTP proxy entry point, with plain
// blocking sockets, identical whatever proxy is behind the port. Every read
// and write gives up after 30 s, so a proxy that stalls ends the measurement
// with an error instead of hanging it.
namespace bench {

// A connected loopback socket, closed when it goes away.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Download {
  std::uint64_t bytes = 0;  // body bytes received
  double seconds = 0;       // from the CONNECT to the last byte
  std::string error;        // empty when all the bytes came
};

// A CONNECT tunnel through the proxy at `proxyPort` to the origin, and one
// "GET /bytes/N" for `bytes` over it; the body is counted, not kept.
Download downloadThroughTunnel(std::uint16_t proxyPort, std::uint16_t originPort, std::uint64_t bytes);

struct OpenTunnels {
  std::vector<Socket> sockets;  // the tunnels that carried their bytes, still open
  std::string error;            // the first failure, if any
};

// `count` CONNECT tunnels opened at once (every request sent before any
// answer is read), then one "GET /bytes/<bytesEach>" on each, again all sent
// before any answer is read. The tunnels stay open until the result goes away.
OpenTunnels openTunnels(std::uint16_t proxyPort, std::uint16_t originPort, int count, std::size_t bytesEach);

}  // namespace bench
