/*
 * Opens outbound TCP connections: the host is resolved, then its addresses are tried in order
 * until one connects. The deadline and the instance's operations share one stop function, which
 * closes the socket and cancels the lookup, so the step in progress ends with an error and the
 * flags tell which cause to report. StreamGuard puts the same two bounds on a stream that already
 * exists.
 */
#include "core/net/dial.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/net/resolve.hpp"
#include "core/net/socket_options.hpp"

namespace core {

asio::awaitable<asio::ip::tcp::socket> dialTcp(const Target& target, const DialOptions& options,
                                               Clock::Duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  bool cancelled = false;
  Operations lookup;  // the name lookup's own cancel
  auto stop = [&] {
    cancelled = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    lookup.cancelAll();
  };
  // Declared after all that stop captures, so the guard and the registration go first and never
  // call into dead locals.
  Deadline deadline(ex, limit, stop, *options.clock);
  std::optional<Operations::Registration> registration;
  if (options.operations) registration.emplace(options.operations->add(stop));
  const auto failed = [&](boost::system::error_code ec) {
    // An expired deadline also sets cancelled through stop, so it is asked first.
    if (deadline.expired()) ec = asio::error::timed_out;
    else if (cancelled) ec = asio::error::operation_aborted;
    return boost::system::system_error(ec, "соединение с " + target.host + " не установлено");
  };

  std::vector<asio::ip::tcp::endpoint> endpoints;
  try {
    endpoints = co_await resolveHost(target.host, target.port, &lookup, options.names.get());
  } catch (const boost::system::system_error& e) {
    if (deadline.expired() || cancelled) throw failed(e.code());
    throw;
  }
  // Remains set when the lookup gave no endpoints, so an empty list ends in an error.
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    if (deadline.expired() || cancelled) break;
    boost::system::error_code ignored;
    socket.close(ignored);
    socket.open(endpoint.protocol(), ec);
    if (ec) continue;
    if (auto e = setSocketMark(socket, options.socketMark); e && options.warn) options.warn(e->text());
    if (options.physical) {
      if (auto e = bindToPhysical(socket, *options.physical)) {
        if (options.warn) options.warn(e->text());
        ec = asio::error::network_unreachable;
        continue;
      }
    }
    if (auto e = setKeepAlive(socket, options.keepAliveIdle, options.keepAliveInterval); e && options.warn)
      options.warn(e->text());
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) break;
  }
  // A stop can arrive between a successful connect and this coroutine resuming; ec is then clear
  // although the socket is closed.
  if (deadline.expired() || cancelled) throw failed(ec);
  if (ec) throw failed(ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  co_return socket;
}

StreamGuard::StreamGuard(const asio::any_io_executor& ex, Stream& stream, const DialOptions& options,
                         Clock::Duration limit)
    : deadline_(
          ex, limit, [&stream] { stream.close(); }, *options.clock) {
  if (options.operations) registration_.emplace(options.operations->add([&stream] { stream.close(); }));
}

}  // namespace core
