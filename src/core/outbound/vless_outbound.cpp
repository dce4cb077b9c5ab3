/*
 * Opens TCP streams and UDP flows to one configured VLESS server, either on a transport connection
 * of their own or as sub-connections taken from a mux pool. The constructor settles which: with
 * mux enabled it builds the pools, whose callback is dialMuxCarrier, and the presence of a pool
 * steers every later dial. Without mux, a dial builds the request header, connects the transport
 * and sends the header before handing the stream out.
 */
#include "core/outbound/vless_outbound.hpp"

#include "core/net/errors.hpp"
#include "core/outbound/vless_stream.hpp"
#include "core/outbound/vless_udp.hpp"
#include "core/transport/mux_global_id.hpp"

namespace core {

namespace {

// QUIC runs on UDP port 443; refused, browsers fall back to TCP, which a
// tunnel that itself runs on TCP carries better.
constexpr std::uint16_t kQuicPort = 443;

}  // namespace

VlessOutbound::VlessOutbound(const config::Vless& settings, std::unique_ptr<transport::Dialer> transport, Clock& clock,
                             Operations* operations)
    : settings_(settings), transport_(std::move(transport)), operations_(operations) {
  if (!settings_.mux.enabled) return;
  // The callback captures this, so the outbound must keep its address once a pool exists. The
  // pools are declared after settings_ and transport_, which the callback uses, and are therefore
  // destroyed before them.
  pool_.emplace([this] { return dialMuxCarrier(); }, settings_.mux.concurrency, clock);
  if (settings_.mux.xudpConcurrency > 0)
    udpPool_.emplace([this] { return dialMuxCarrier(); }, settings_.mux.xudpConcurrency, clock);
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dialMuxCarrier() {
  const Target server{settings_.address, settings_.port};
  auto transport = co_await transport_->dial(server);
  auto carrier = std::make_unique<vless::VlessStream>(std::move(transport));
  const Bytes header = vless::muxRequestHeader(settings_.id);
  // The header goes out alone because a carrier is not tied to one destination and has no first
  // bytes.
  co_await carrier->start(header, ByteView());
  co_return carrier;
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dial(const Target& target, ByteView first) {
  if (pool_) co_return co_await pool_->open(target, first);
  // Built before the transport is dialed, so a target that cannot be encoded fails without opening
  // a connection.
  auto header = vless::requestHeader(settings_.id, vless::Command::Tcp, Address::fromText(target.host), target.port);
  if (!header) throw boost::system::system_error(make_error_code(Errc::badTarget), header.error().text());
  const Target server{settings_.address, settings_.port};
  auto transport = co_await transport_->dial(server);
  auto stream = std::make_unique<vless::VlessStream>(std::move(transport));
  co_await stream->start(*header, first);
  co_return stream;
}

asio::awaitable<std::unique_ptr<Datagrams>> VlessOutbound::dialUdp(const Target& target, const UdpSource& source) {
  if (!pool_) co_return co_await dialUdpAlone(target);
  const std::string& quic = settings_.mux.xudpProxyUDP443;
  if (target.port == kQuicPort && quic == config::kXudp443Reject)
    throw boost::system::system_error(make_error_code(Errc::badTarget), "UDP на порт 443 отклонён");
  // With the skip setting, port 443 gets its own connection while port 53, for example, still goes
  // to the pool.
  if (target.port == kQuicPort && quic == config::kXudp443Skip) co_return co_await dialUdpAlone(target);
  std::optional<mux::GlobalId> globalId;
  if (source.port != 0) globalId = mux::globalIdOf(source);
  // Without a separate UDP pool, datagram flows share carriers with TCP streams.
  auto& pool = udpPool_ ? *udpPool_ : *pool_;
  co_return co_await pool.openUdp(target, globalId);
}

asio::awaitable<std::unique_ptr<Datagrams>> VlessOutbound::dialUdpAlone(const Target& target) {
  auto header = vless::requestHeader(settings_.id, vless::Command::Udp, Address::fromText(target.host), target.port);
  if (!header) throw boost::system::system_error(make_error_code(Errc::badTarget), header.error().text());
  const Target server{settings_.address, settings_.port};
  auto transport = co_await transport_->dial(server);
  auto stream = std::make_unique<vless::VlessStream>(std::move(transport));
  co_await stream->start(*header, ByteView());
  co_return std::make_unique<vless::VlessUdp>(std::move(stream), target, operations_);
}

void VlessOutbound::closeIdle() {
  if (pool_) pool_->closeAll();
  if (udpPool_) udpPool_->closeAll();
}

void VlessOutbound::networkChanged() {
  if (pool_) pool_->closeCarriers();
}

}  // namespace core
