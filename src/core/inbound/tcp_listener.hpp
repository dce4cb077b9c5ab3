#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "core/net/clock.hpp"
#include "core/net/stream.hpp"

namespace core {

// The pause after a failed accept, given the one before (zero after a
// success): out of descriptors the listener would otherwise spin, so it
// waits 10 ms, then twice as long each time, up to a second.
Clock::Duration nextAcceptPause(Clock::Duration previous);

// A listening TCP socket that hands every accepted connection to `serve`,
// each in a task of its own.
class TcpListener {
 public:
  using Serve = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

  TcpListener(asio::io_context& io, std::string tag, Serve serve, std::function<void(std::string_view)> warn,
              Clock& clock);
  ~TcpListener();

  base::MaybeError open(const std::string& address, std::uint16_t port);
  void start();
  void stop();

 private:
  struct Loop;
  asio::io_context& io_;
  std::string tag_;
  Serve serve_;
  std::function<void(std::string_view)> warn_;
  Clock& clock_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Loop> loop_;
};

}  // namespace core
