#include "core/inbound/tcp_listener.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

using asio::ip::tcp;

namespace {

constexpr Clock::Duration kFirstPause = std::chrono::milliseconds(10);
constexpr Clock::Duration kLongestPause = std::chrono::seconds(1);

}  // namespace

Clock::Duration nextAcceptPause(Clock::Duration previous) {
  if (previous <= Clock::Duration::zero()) return kFirstPause;
  return std::min(previous * 2, kLongestPause);
}

// The accept loop's state, which the loop's task keeps alive on its own.
struct TcpListener::Loop {
  Loop(Clock& clock, const asio::any_io_executor& ex) : pause(clock, ex) {}
  Timer pause;
  bool stopped = false;
};

TcpListener::TcpListener(asio::io_context& io, std::string tag, Serve serve, std::function<void(std::string_view)> warn,
                         Clock& clock)
    : io_(io), tag_(std::move(tag)), serve_(std::move(serve)), warn_(std::move(warn)), clock_(clock), acceptor_(io) {}

TcpListener::~TcpListener() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

base::MaybeError TcpListener::open(const std::string& address, std::uint16_t port) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return base::Error("адрес " + address + " не разобран");
  tcp::endpoint at(ip, port);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return base::Error("вход " + tag_ + " не открыт на " + address + ":" + std::to_string(port) + ": " + ec.message());
  }
  return std::nullopt;
}

void TcpListener::start() {
  loop_ = std::make_shared<Loop>(clock_, io_.get_executor());
  auto run = [](TcpListener& self, std::shared_ptr<Loop> loop) -> asio::awaitable<void> {
    Clock::Duration pause{};
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await self.acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (loop->stopped) co_return;
      if (ec == asio::error::connection_aborted) continue;  // the client left before it was taken
      if (ec) {
        // Out of descriptors (or memory): wait for connections to end rather
        // than spin, a little longer each time, and say so once.
        if (pause == Clock::Duration::zero() && self.warn_)
          self.warn_("вход " + self.tag_ + " не принимает соединения: " + ec.message());
        pause = nextAcceptPause(pause);
        loop->pause.expiresAfter(pause);
        co_await loop->pause.wait();
        if (loop->stopped) co_return;
        continue;
      }
      pause = Clock::Duration::zero();
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(self.io_, self.serve_(std::move(socket)), asio::detached);
    }
  };
  asio::co_spawn(io_, run(*this, loop_), asio::detached);
}

void TcpListener::stop() {
  if (loop_) {
    loop_->stopped = true;
    loop_->pause.cancel();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace core
