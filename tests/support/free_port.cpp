#include "support/free_port.hpp"

#include <random>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace testing_support {
namespace {
namespace asio = boost::asio;
const asio::ip::address kLoopback = asio::ip::make_address_v4("127.0.0.1");

// Below the ranges systems give outgoing connections (Linux from 32768,
// Windows from 49152): a connection made before the program binds the port
// can never have taken it. Picked at random, so that tests running side by
// side seldom try the same one.
constexpr int kLowest = 20000;
constexpr int kHighest = 32000;
constexpr int kAttempts = 200;

bool bindsNow(asio::io_context& io, std::uint16_t port) {
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (!ec) acceptor.bind({kLoopback, port}, ec);
  return !ec;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
  asio::io_context io;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(kLowest, kHighest);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto port = static_cast<std::uint16_t>(ports(pick));
    if (bindsNow(io, port)) return port;
  }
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
