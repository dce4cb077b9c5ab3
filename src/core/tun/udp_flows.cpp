#include "core/tun/udp_flows.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/routing/ip_prefix.hpp"

namespace core::tun {

namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr auto kSweepEvery = std::chrono::seconds(5);

// The peer of an answer as an endpoint of the source's family; nothing when
// it has no address of that family (a name, or IPv6 for an IPv4 program).
std::optional<Endpoint> peerOf(const Target& peer, bool v6) {
  auto a = routing::parseIpAddress(peer.host);
  if (!a) return std::nullopt;
  Endpoint e;
  e.v6 = v6;
  e.port = peer.port;
  if (a->v6 == v6) {
    e.address = a->bytes;
  } else if (v6) {
    // An IPv4 peer answering an IPv6 program: the IPv4-mapped form.
    e.address[10] = e.address[11] = 0xFF;
    std::copy_n(a->bytes.begin(), 4, e.address.begin() + 12);
  } else if (auto v4 = routing::embeddedIPv4(*a)) {
    std::copy_n(v4->bytes.begin(), 4, e.address.begin());
  } else {
    return std::nullopt;
  }
  return e;
}

}  // namespace

struct UdpFlows::Flow {
  Endpoint source;
  Clock::Duration idle;
  Clock::TimePoint lastActive;
  std::unique_ptr<Datagrams> carrier;
  std::deque<std::pair<Endpoint, Bytes>> queue;
  bool dialing = true;
  bool dropping = false;  // routed to an outbound that drops UDP
  bool sending = false;
  bool ended = false;
};

UdpFlows::UdpFlows(Context ctx) : ctx_(std::move(ctx)), sweeper_(ctx_.clock, ctx_.ex) {}

UdpFlows::~UdpFlows() { closeAll(); }

void UdpFlows::onDatagram(const Packet& p) {
  if (closed_) return;
  auto it = flows_.find(p.source);
  if (it == flows_.end()) {
    if (flows_.size() >= ctx_.maxFlows) {
      ++counters_.refused;
      if (!atLimit_ && ctx_.warn)
        ctx_.warn("адаптер: открыто " + std::to_string(ctx_.maxFlows) +
                  " потоков UDP, новые отбрасываются до освобождения места");
      atLimit_ = true;
      return;
    }
    atLimit_ = false;
    auto flow = std::make_shared<Flow>();
    flow->source = p.source;
    flow->idle = p.destination.port == kDnsPort ? kDnsIdle : kIdle;
    it = flows_.emplace(p.source, flow).first;
    asio::co_spawn(ctx_.ex, open(flow, p.destination), asio::detached);
  }
  Flow& flow = *it->second;
  flow.lastActive = ctx_.clock.now();
  if (flow.dropping) return;
  if (flow.queue.size() >= kQueue) {
    ++counters_.lost;
    return;
  }
  flow.queue.emplace_back(p.destination, Bytes(p.payload.begin(), p.payload.end()));
  if (!flow.dialing && !flow.sending) asio::co_spawn(ctx_.ex, send(it->second), asio::detached);
}

asio::awaitable<void> UdpFlows::open(std::shared_ptr<Flow> flow, Endpoint to) {
  Target target{to.host(), to.port};
  const std::string& tag = ctx_.router.route(
      {.inboundTag = ctx_.inboundTag, .network = routing::Network::udp, .host = target.host, .port = target.port});
  auto out = ctx_.outbounds.find(tag);
  std::unique_ptr<Datagrams> carrier;
  if (out != ctx_.outbounds.end() && !ctx_.live.closing()) {
    // Named, not temporaries: GCC 12 frees temporaries of a co_await
    // expression twice.
    UdpSource source{flow->source.host(), flow->source.port};
    try {
      carrier = co_await out->second->dialUdp(target, source);
    } catch (const std::exception& e) {
      if (ctx_.warn)
        ctx_.warn("поток UDP к " + target.host + ":" + std::to_string(target.port) + " не открыт: " + e.what());
    }
  }
  flow->dialing = false;
  if (flow->ended) {
    if (carrier) carrier->close();
    co_return;
  }
  if (!carrier) {
    // Dropped until the flow idles out, so that a program retrying does
    // not make the route and the dial run again for every datagram.
    flow->dropping = true;
    flow->queue.clear();
    co_return;
  }
  flow->carrier = std::move(carrier);
  if (!flow->queue.empty()) asio::co_spawn(ctx_.ex, send(flow), asio::detached);
  co_await receive(flow);
}

asio::awaitable<void> UdpFlows::send(std::shared_ptr<Flow> flow) {
  flow->sending = true;
  try {
    while (!flow->ended && !flow->queue.empty()) {
      auto [to, payload] = std::move(flow->queue.front());
      flow->queue.pop_front();
      Target target{to.host(), to.port};
      co_await flow->carrier->send(target, payload);
      if (ctx_.uplink) *ctx_.uplink += payload.size();
    }
  } catch (const std::exception&) {
    end(flow);
  }
  flow->sending = false;
}

asio::awaitable<void> UdpFlows::receive(std::shared_ptr<Flow> flow) {
  try {
    while (!flow->ended) {
      auto d = co_await flow->carrier->receive();
      if (!d) break;
      flow->lastActive = ctx_.clock.now();
      answer(*flow, *d);
    }
  } catch (const std::exception&) {
    // The carrier broke off; the flow ends below, the program may start anew.
  }
  end(flow);
}

void UdpFlows::answer(Flow& flow, const Datagram& d) {
  auto peer = peerOf(d.peer, flow.source.v6);
  // No IP fragments are made: an answer larger than one packet is lost, as
  // on a path that does not fragment.
  if (!peer || d.payload.size() > maxUdpPayload(flow.source.v6, ctx_.mtu)) {
    ++counters_.lost;
    return;
  }
  if (ctx_.output(udpPacket(*peer, flow.source, d.payload)) && ctx_.downlink) *ctx_.downlink += d.payload.size();
}

void UdpFlows::end(const std::shared_ptr<Flow>& flow) {
  if (flow->ended) return;
  flow->ended = true;
  flow->queue.clear();
  if (flow->carrier) flow->carrier->close();
  auto it = flows_.find(flow->source);
  if (it != flows_.end() && it->second == flow) flows_.erase(it);
}

void UdpFlows::start() { asio::co_spawn(ctx_.ex, sweep(), asio::detached); }

asio::awaitable<void> UdpFlows::sweep() {
  while (!closed_) {
    sweeper_.expiresAfter(kSweepEvery);
    bool fired = co_await sweeper_.wait();
    if (!fired || closed_) break;
    auto now = ctx_.clock.now();
    for (auto it = flows_.begin(); it != flows_.end();) {
      auto flow = (it++)->second;
      if (now - flow->lastActive >= flow->idle) end(flow);
    }
  }
}

void UdpFlows::endFlows() {
  while (!flows_.empty()) end(flows_.begin()->second);
}

void UdpFlows::closeAll() {
  closed_ = true;
  sweeper_.cancel();
  endFlows();
}

}  // namespace core::tun
