#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "core/config/config.hpp"
#include "core/inbound/inbound.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/net/clock.hpp"
#include "core/net/relay.hpp"
#include "core/outbound/outbound.hpp"
#include "core/routing/router.hpp"
#include "core/tun/adapter.hpp"
#include "core/tun/netstack.hpp"
#include "core/tun/udp_flows.hpp"

namespace core::tun {

// Makes the system's adapter; the system's openAdapter unless a test gives
// an in-memory one.
using OpenAdapter =
    std::function<base::Result<std::unique_ptr<PacketDevice>>(asio::io_context&, const AdapterSettings&)>;

// What the adapter entry point uses; owned by the instance.
struct TunContext {
  const config::TunInbound& settings;
  const routing::Router& router;
  const std::map<std::string, Outbound*>& outbounds;
  std::atomic<std::uint64_t>* uplink;
  std::atomic<std::uint64_t>* downlink;
  const std::function<void(std::string_view)>& warn;
  LiveConnections& live;
  OpenAdapter openAdapter;
  std::uint32_t socketMark = 0;
  // Windows: where the adapter records the physical interface for the dials.
  std::shared_ptr<PhysicalInterface> physical;
  Clock& clock;
  // Sniffing waits this long for a connection's first bytes.
  Clock::Duration sniffWait = std::chrono::milliseconds(200);
  std::size_t maxTcpFlows = Netstack::kMaxTcpFlows;
  std::size_t maxUdpFlows = UdpFlows::kMaxFlows;
};

// The settings of the system's adapter for an entry point.
AdapterSettings adapterSettings(const config::TunInbound& settings, std::uint32_t socketMark);

// The virtual adapter entry point: open makes the adapter and the netstack,
// start reads its packets, stop ends every flow and removes the adapter.
class TunEntry final : public Inbound, private Netstack::Handler {
 public:
  TunEntry(asio::io_context& io, TunContext context);
  ~TunEntry() override;

  const std::string& tag() const override { return ctx_.settings.tag; }
  base::MaybeError open() override;
  void start() override;
  void stop() override;
  void networkChanged() override;

  // For tests: the netstack's and the UDP flows' counters.
  const Netstack* netstack() const { return stack_.get(); }
  const UdpFlows* udp() const { return udp_.get(); }

 private:
  void onTcp(std::unique_ptr<TcpFlow> flow) override;
  void onUdp(const Packet& packet) override;
  asio::awaitable<void> readPackets();
  asio::awaitable<void> serve(std::unique_ptr<TcpFlow> flow);

  asio::io_context& io_;
  TunContext ctx_;
  std::unique_ptr<PacketDevice> device_;
  std::unique_ptr<Netstack> stack_;
  std::unique_ptr<UdpFlows> udp_;
  bool stopped_ = false;
};

}  // namespace core::tun
