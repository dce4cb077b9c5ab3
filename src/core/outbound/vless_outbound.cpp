#include "core/outbound/vless_outbound.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "core/net/deadline.hpp"
#include "core/net/tcp_stream.hpp"
#include "core/outbound/vless_stream.hpp"
#include "core/tls/tls_stream.hpp"
#include "core/transport/ws_frame.hpp"
#include "core/transport/ws_stream.hpp"

namespace core {

namespace {

// Connecting, the TLS handshake and the WebSocket upgrade together.
constexpr auto kConnectLimit = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& text) {
  throw boost::system::system_error(asio::error::invalid_argument, text);
}

}  // namespace

base::Result<std::unique_ptr<VlessOutbound>> VlessOutbound::create(const config::Vless& settings, DialOptions dial) {
  tls::Context tls;
  if (settings.stream.tls) {
    auto ctx = tls::clientContext(*settings.stream.tls);
    if (!ctx) return ctx.error();
    tls = *ctx;
  }
  return std::unique_ptr<VlessOutbound>(new VlessOutbound(settings, std::move(dial), std::move(tls)));
}

VlessOutbound::VlessOutbound(const config::Vless& settings, DialOptions dial, tls::Context tls)
    : settings_(settings), dial_(std::move(dial)), tls_(std::move(tls)) {
  dial_.keepAliveIdle = settings.stream.keepAlive.idle;
  dial_.keepAliveInterval = settings.stream.keepAlive.interval;
  if (settings_.mux.enabled) {
    pool_.emplace(
        [this]() -> asio::awaitable<std::unique_ptr<Stream>> {
          auto transport = co_await connectTransport();
          auto carrier = std::make_unique<vless::VlessStream>(std::move(transport));
          const Bytes header = vless::muxRequestHeader(settings_.id);
          co_await carrier->start(header, ByteView());
          co_return carrier;
        },
        settings_.mux.concurrency);
  }
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::connectTransport() {
  auto ex = co_await asio::this_coro::executor;
  const Target server{settings_.address, settings_.port};
  auto socket = co_await dialTcp(server, dial_, kConnectLimit);
  std::unique_ptr<Stream> stream;
  std::string serverName = settings_.address;
  if (tls_) {
    const auto& t = *settings_.stream.tls;
    if (!t.serverName.empty()) serverName = t.serverName;
    auto tlsStream = std::make_unique<tls::TlsStream>(std::move(socket), tls_);
    Deadline limit(ex, kConnectLimit, [s = tlsStream.get()] { s->close(); });
    co_await tlsStream->handshake(serverName, t.alpn);
    stream = std::move(tlsStream);
  } else {
    stream = std::make_unique<TcpStream>(std::move(socket));
  }
  if (settings_.stream.ws) {
    auto wsStream = std::make_unique<ws::WsStream>(std::move(stream));
    Deadline limit(ex, kConnectLimit, [s = wsStream.get()] { s->close(); });
    std::string host = ws::hostHeader(settings_.stream.ws->host, tls_ ? serverName : "", settings_.address);
    const std::string path = ws::normalizePath(settings_.stream.ws->path);
    co_await wsStream->handshake(path, host);
    stream = std::move(wsStream);
  }
  co_return stream;
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dial(const Target& target, ByteView first) {
  if (pool_) co_return co_await pool_->open(target, first);
  auto header = vless::requestHeader(settings_.id, vless::Command::Tcp, Address::fromText(target.host), target.port);
  if (!header) fail(header.error().text());
  auto transport = co_await connectTransport();
  auto stream = std::make_unique<vless::VlessStream>(std::move(transport));
  co_await stream->start(*header, first);
  co_return stream;
}

void VlessOutbound::closeIdle() {
  if (pool_) pool_->closeAll();
}

}  // namespace core
