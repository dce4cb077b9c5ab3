/*
 * Opens a connection layer by layer: composeDialer builds the chain once from the settings, and
 * each dial call walks it from the outermost layer in to the TCP connect, then shakes hands on the
 * way back out. TLS takes the bare socket from dialSocket, while WebSocket wraps whatever Stream
 * the dialer beneath it returns.
 */
#include "core/transport/dialer.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/net/tcp_stream.hpp"
#include "core/transport/ws_frame.hpp"
#include "core/transport/ws_stream.hpp"

namespace core::transport {

asio::awaitable<asio::ip::tcp::socket> TcpDialer::dialSocket(const Target& target) {
  co_return co_await dialTcp(target, options_, kHandshakeLimit);
}

asio::awaitable<std::unique_ptr<Stream>> TcpDialer::dial(const Target& target) {
  auto socket = co_await dialSocket(target);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<Stream>> TlsDialer::dial(const Target& target) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = co_await tcp_->dialSocket(target);
  auto stream = std::make_unique<tls::TlsStream>(std::move(socket), context_);
  {
    // The inner block ends the guard before the stream is handed over, so the handshake's time
    // limit does not reach into later use.
    StreamGuard guard(ex, *stream, tcp_->options(), kHandshakeLimit);
    co_await stream->handshake(serverName_, alpn_);
  }
  co_return stream;
}

asio::awaitable<std::unique_ptr<Stream>> WsDialer::dial(const Target& target) {
  auto ex = co_await asio::this_coro::executor;
  auto inner = co_await inner_->dial(target);
  auto stream = std::make_unique<ws::WsStream>(std::move(inner));
  {
    StreamGuard guard(ex, *stream, options_, kHandshakeLimit);
    co_await stream->handshake(path_, host_);
  }
  co_return stream;
}

base::Result<std::unique_ptr<Dialer>> composeDialer(const config::Stream& settings, const std::string& address,
                                                    DialOptions options) {
  // Set before the dialers are made: TcpDialer and WsDialer each keep their own copy of the
  // options, so a later change would not reach them.
  options.keepAliveIdle = settings.keepAlive.idle;
  options.keepAliveInterval = settings.keepAlive.interval;
  auto tcp = std::make_unique<TcpDialer>(options);
  std::unique_ptr<Dialer> chain;
  std::string serverName = address;
  if (settings.tls) {
    auto context = tls::clientContext(*settings.tls);
    if (!context) return context.error();
    // A configured name replaces the address in the TLS handshake only; the connection still goes
    // to the target passed to dial.
    if (!settings.tls->serverName.empty()) serverName = settings.tls->serverName;
    chain = std::make_unique<TlsDialer>(std::move(tcp), std::move(*context), serverName, settings.tls->alpn);
  } else {
    chain = std::move(tcp);
  }
  if (settings.ws) {
    std::string host = ws::hostHeader(settings.ws->host, settings.tls ? serverName : "", address);
    chain =
        std::make_unique<WsDialer>(std::move(chain), options, ws::normalizePath(settings.ws->path), std::move(host));
  }
  return chain;
}

}  // namespace core::transport
