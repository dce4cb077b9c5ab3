#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "core/net/stream.hpp"

namespace core {

// Whether the socket has bytes or its end to read, or has failed; it must be
// in non-blocking mode. Asio's wait on Linux completes only on the next
// readiness event, and the event for bytes that came while nobody waited has
// already gone by, so a wait is only for a socket this said no about.
bool socketReadable(asio::ip::tcp::socket& socket);
asio::awaitable<void> waitForSocket(asio::ip::tcp::socket& socket);

// A plain TCP connection. finishWrite shuts the sending side only.
class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override { return socketReadable(socket_); }
  asio::awaitable<void> waitReadable() override { co_await waitForSocket(socket_); }
  asio::awaitable<void> write(asio::const_buffer data) override;
  void finishWrite() override;
  void close() override;
  // A reset: what is still in the system's buffers is dropped instead of
  // delivered first.
  void abort() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace core
