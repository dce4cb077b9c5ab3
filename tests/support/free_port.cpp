#include "support/free_port.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace testing_support {
namespace {
namespace asio = boost::asio;
const asio::ip::address kLoopback = asio::ip::make_address_v4("127.0.0.1");
}  // namespace

std::uint16_t freeLoopbackPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {kLoopback, 0});
  return acceptor.local_endpoint().port();
}

bool loopbackPortAccepts(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // A loopback connect is refused or accepted at once, so this never waits long.
  socket.connect({kLoopback, port}, ec);
  return !ec;
}

}  // namespace testing_support
