#include "core/tun/tun_entry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/deadline.hpp"
#include "core/routing/route_sniffed.hpp"
#include "core/routing/sniff.hpp"

namespace core::tun {

namespace {

// Sniffing keeps at most this many first bytes of a connection.
constexpr std::size_t kSniffBytes = 16 * 1024;
// Room for the largest IP packet, whatever the MTU.
constexpr std::size_t kPacketRoom = 65535;

ByteView bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace

AdapterSettings adapterSettings(const config::TunInbound& s, std::uint32_t socketMark) {
  AdapterSettings a;
  a.name = s.name;
  a.desc = s.desc;
  a.mtu = s.mtu;
  a.gateway = s.gateway;
  a.dns = s.dns;
  a.routes = s.autoSystemRoutingTable;
  a.outboundsOnPhysical = s.autoOutboundsInterface;
  a.socketMark = socketMark;
  return a;
}

TunEntry::TunEntry(asio::io_context& io, TunContext context) : io_(io), ctx_(std::move(context)) {}

TunEntry::~TunEntry() {
  udp_.reset();
  stack_.reset();
  if (device_) device_->close();
}

base::MaybeError TunEntry::open() {
  auto settings = adapterSettings(ctx_.settings, ctx_.socketMark);
  settings.physical = ctx_.physical;
  auto device = ctx_.openAdapter ? ctx_.openAdapter(io_, settings) : openAdapter(io_, settings);
  if (!device) return device.error().wrap("адаптер " + ctx_.settings.name + " не создан");
  auto stack =
      Netstack::create(io_.get_executor(), **device, ctx_.settings.mtu, *this, ctx_.warn, ctx_.clock, ctx_.maxTcpFlows);
  if (!stack) {
    (*device)->close();
    return stack.error();
  }
  device_ = std::move(*device);
  stack_ = std::move(*stack);
  udp_ = std::make_unique<UdpFlows>(UdpFlows::Context{
      .ex = io_.get_executor(),
      .inboundTag = ctx_.settings.tag,
      .router = ctx_.router,
      .outbounds = ctx_.outbounds,
      .warn = ctx_.warn,
      .live = ctx_.live,
      .output = [this](ByteView packet) { return stack_->output(packet); },
      .mtu = ctx_.settings.mtu,
      .uplink = ctx_.uplink,
      .downlink = ctx_.downlink,
      .clock = ctx_.clock,
      .maxFlows = ctx_.maxUdpFlows,
  });
  return std::nullopt;
}

void TunEntry::start() {
  stack_->start();
  udp_->start();
  asio::co_spawn(io_, readPackets(), asio::detached);
}

void TunEntry::stop() {
  if (stopped_ || !device_) return;
  stopped_ = true;
  udp_->closeAll();
  stack_->stop();
  // Ends the pending read and removes the adapter with its routes.
  device_->close();
}

void TunEntry::networkChanged() {
  if (stopped_ || !device_) return;
  device_->networkChanged();
  // A flow's carrier (a connection to the server, a socket bound to the old
  // interface) would go on sending into the old network; the program's next
  // datagram opens a new flow over the new one.
  udp_->endFlows();
}

asio::awaitable<void> TunEntry::readPackets() {
  std::vector<std::uint8_t> buffer(kPacketRoom);
  while (!stopped_) {
    std::size_t n = 0;
    try {
      n = co_await device_->readPacket(asio::buffer(buffer));
    } catch (const boost::system::system_error& e) {
      if (!stopped_ && ctx_.warn) ctx_.warn("адаптер " + ctx_.settings.name + " перестал работать: " + e.what());
      co_return;
    }
    if (stopped_) co_return;
    stack_->input(ByteView(buffer.data(), n));
  }
}

void TunEntry::onUdp(const Packet& packet) { udp_->onDatagram(packet); }

// Inside lwIP's accept callback, where the pcb must not be closed: the
// connection starts on its own turn of the thread (co_spawn posts).
void TunEntry::onTcp(std::unique_ptr<TcpFlow> flow) {
  flow->count(ctx_.uplink, ctx_.downlink);
  asio::co_spawn(io_, serve(std::move(flow)), asio::detached);
}

asio::awaitable<void> TunEntry::serve(std::unique_ptr<TcpFlow> flow) {
  if (stopped_ || ctx_.live.closing()) co_return;  // the flow's destructor ends it
  LiveConnections::Handle live = ctx_.live.add(flow.get());
  std::unique_ptr<Stream> up;
  try {
    Target target{flow->destination().host(), flow->destination().port};
    const auto& s = ctx_.settings.sniffing;
    std::string first;
    sniff::Sniffed sniffed;
    if (s.enabled && (s.http || s.tls)) {
      auto ex = co_await asio::this_coro::executor;
      TcpFlow* f = flow.get();
      Deadline wait(
          ex, ctx_.sniffWait, [f] { f->wake(); }, ctx_.clock);
      std::vector<std::uint8_t> chunk(kSniffBytes);
      for (;;) {
        sniffed = sniff::sniffHost(first, s.http, s.tls);
        if (sniffed.outcome != sniff::Outcome::needMore || first.size() >= kSniffBytes || wait.expired()) break;
        if (!flow->readable()) {
          co_await flow->waitReadable();
          continue;
        }
        std::size_t n = co_await flow->readSome(asio::buffer(chunk.data(), kSniffBytes - first.size()));
        if (n == 0) break;
        first.append(reinterpret_cast<const char*>(chunk.data()), n);
      }
      if (sniffed.outcome == sniff::Outcome::needMore) sniffed = sniff::Sniffed{};
    }
    const std::string& tag = routing::routeSniffed(ctx_.router, ctx_.settings.tag, target, sniffed);
    // Without routeOnly the sniffed name becomes the destination, so the
    // server resolves it itself.
    if (sniffed.outcome == sniff::Outcome::found && !s.routeOnly) target.host = sniffed.name;
    auto out = ctx_.outbounds.find(tag);
    if (out != ctx_.outbounds.end() && !ctx_.live.closing()) {
      try {
        up = co_await out->second->dial(target, bytesOf(first));
      } catch (const std::exception& e) {
        if (ctx_.warn)
          ctx_.warn("соединение с " + target.host + ":" + std::to_string(target.port) + " не установлено: " + e.what());
      }
    }
    if (up && ctx_.live.closing()) up.reset();
    if (!up) {
      // A refused connection is reset, as an unreachable host's would be.
      flow->abort();
    } else {
      live->upstream = up.get();
      co_await relay(*flow, *up, {}, ctx_.clock);
      live->upstream = nullptr;
      up->close();
    }
  } catch (const std::exception&) {
    // Only this connection ends: the program or the network broke it off.
  }
  ctx_.live.remove(live);
}

}  // namespace core::tun
