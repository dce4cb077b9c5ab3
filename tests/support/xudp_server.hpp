#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A small VLESS server on 127.0.0.1 without TLS that speaks the XUDP extras
// of Mux.Cool, written from the wire facts and independent of the core's own
// framing code: UDP sub-connections are echoed datagram by datagram, each
// reply naming as its sender the address the datagram was sent to (as a
// full-cone server relays a peer's answer), and the global id of every UDP
// New frame is kept for the test to check. A VLESS UDP connection of its own
// (command 2) is echoed too. Nothing is sent anywhere but back.
namespace testing_support {

class XudpServer {
 public:
  using GlobalId = std::array<std::uint8_t, 8>;

  struct Opened {
    std::string host;  // the sub-connection's destination
    std::uint16_t port = 0;
    std::optional<GlobalId> globalId;
  };

  // `userId` in raw bytes; a connection with another id is closed at once.
  explicit XudpServer(std::array<std::uint8_t, 16> userId);
  ~XudpServer();
  XudpServer(const XudpServer&) = delete;
  XudpServer& operator=(const XudpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // What the server saw so far.
  std::vector<Opened> udpOpened() const;
  std::vector<std::string> sentTo() const;  // "host:port" of every datagram, in order
  int connections() const { return connections_; }
  int udpConnections() const { return udpConnections_; }  // command 2

 private:
  void accept();
  void serve(int fd);
  void serveMux(int fd);
  void serveUdp(int fd);

  std::array<std::uint8_t, 16> userId_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<Opened> opened_;
  std::vector<std::string> sentTo_;
  std::atomic<int> connections_{0};
  std::atomic<int> udpConnections_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace testing_support
