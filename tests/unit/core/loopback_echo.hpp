/*
 * Gives tests a TCP peer that sends back what it receives. The constructor binds to port 0, so the
 * system picks a free port that port() reports, and starts the accepting coroutine, which starts
 * one echo coroutine per connection. Nothing is accepted or echoed until the caller runs the I/O
 * context.
 */
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <cstdint>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace coretest {

// Echoes every byte back on loopback connections.
class EchoServer {
 public:
  EchoServer(boost::asio::io_context& io, const boost::asio::ip::address& at) : acceptor_(io, {at, 0}) {
    boost::asio::co_spawn(io, accept(), boost::asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  ~EchoServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  boost::asio::awaitable<void> accept() {
    try {
      for (;;) {
        auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
        boost::asio::co_spawn(acceptor_.get_executor(), echo(std::move(socket)), boost::asio::detached);
      }
    } catch (const std::exception&) {
    }
  }
  // Static and owning its socket, so a connection doesn't depend on the server object. The peer's
  // end of file arrives as an exception and ends the loop.
  static boost::asio::awaitable<void> echo(boost::asio::ip::tcp::socket s) {
    try {
      char buf[4096];
      for (;;) {
        std::size_t n = co_await s.async_read_some(boost::asio::buffer(buf), boost::asio::use_awaitable);
        // Completes once all n bytes are written, so the next read may reuse buf.
        co_await boost::asio::async_write(s, boost::asio::buffer(buf, n), boost::asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace coretest
