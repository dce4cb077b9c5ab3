#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "core/net/stream.hpp"

namespace core {

// A plain TCP connection. finishWrite shuts the sending side only.
class TcpStream final : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  asio::awaitable<void> write(asio::const_buffer data) override;
  void finishWrite() override;
  void close() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace core
