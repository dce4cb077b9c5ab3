#include "core/net/dial.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/net/deadline.hpp"
#include "core/net/socket_options.hpp"

namespace core {

asio::awaitable<asio::ip::tcp::socket> dialTcp(const Target& target, const DialOptions& options,
                                               std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::ip::tcp::socket socket(ex);
  Deadline deadline(ex, limit, [&] {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  const std::string port = std::to_string(target.port);
  auto endpoints =
      co_await resolver.async_resolve(target.host, port, asio::ip::resolver_base::numeric_service, asio::use_awaitable);
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    if (deadline.expired()) break;
    boost::system::error_code ignored;
    socket.close(ignored);
    socket.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    if (auto e = setSocketMark(socket, options.socketMark); e && options.warn) options.warn(e->text());
    if (auto e = setKeepAlive(socket, options.keepAliveIdle, options.keepAliveInterval); e && options.warn)
      options.warn(e->text());
    co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) break;
  }
  if (deadline.expired()) ec = asio::error::timed_out;
  if (ec) throw boost::system::system_error(ec, "соединение с " + target.host + " не установлено");
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  co_return socket;
}

}  // namespace core
