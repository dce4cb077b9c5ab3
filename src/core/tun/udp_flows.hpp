#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/inbound/live_connections.hpp"
#include "core/net/clock.hpp"
#include "core/net/datagrams.hpp"
#include "core/outbound/outbound.hpp"
#include "core/routing/router.hpp"
#include "core/tun/packet.hpp"

namespace core::tun {

// The adapter's UDP: one flow per source address and port of a program,
// routed by its first datagram and carried by the outbound's Datagrams.
// Answers come back as UDP packets from whichever peer sent them (full
// cone), so a program that talks to several peers from one port works.
class UdpFlows {
 public:
  // Flows open at once; a datagram that would start another is dropped.
  static constexpr std::size_t kMaxFlows = 4096;
  // A flow with no datagram either way for this long ends. Name lookups
  // (port 53) are one question and one answer, so their flows go sooner.
  static constexpr Clock::Duration kIdle = std::chrono::seconds(60);
  static constexpr Clock::Duration kDnsIdle = std::chrono::seconds(10);
  // Datagrams held for a flow while its outbound connects or sends; beyond
  // that they are dropped, as a full link would.
  static constexpr std::size_t kQueue = 64;

  struct Context {
    asio::any_io_executor ex;
    std::string inboundTag;
    const routing::Router& router;
    const std::map<std::string, Outbound*>& outbounds;
    const std::function<void(std::string_view)>& warn;
    LiveConnections& live;
    // One packet to the adapter; false when it did not take it.
    std::function<bool(ByteView)> output;
    int mtu = 1500;
    std::atomic<std::uint64_t>* uplink = nullptr;
    std::atomic<std::uint64_t>* downlink = nullptr;
    Clock& clock;
    std::size_t maxFlows = kMaxFlows;
  };

  struct Counters {
    std::uint64_t refused = 0;  // datagrams that found the table full
    std::uint64_t lost = 0;     // queue full, answer too large or of the other family
  };

  explicit UdpFlows(Context ctx);
  ~UdpFlows();

  void onDatagram(const Packet& packet);
  // Ends idle flows from now on.
  void start();
  // Ends every flow; a program's next datagram opens a new one.
  void endFlows();
  // Ends every flow and takes no more.
  void closeAll();

  std::size_t size() const { return flows_.size(); }
  const Counters& counters() const { return counters_; }

 private:
  struct Flow;
  asio::awaitable<void> open(std::shared_ptr<Flow> flow, Endpoint to);
  asio::awaitable<void> send(std::shared_ptr<Flow> flow);
  asio::awaitable<void> receive(std::shared_ptr<Flow> flow);
  asio::awaitable<void> sweep();
  void answer(Flow& flow, const Datagram& d);
  void end(const std::shared_ptr<Flow>& flow);

  Context ctx_;
  std::map<Endpoint, std::shared_ptr<Flow>> flows_;
  Counters counters_;
  bool atLimit_ = false;
  bool closed_ = false;
  Timer sweeper_;
};

}  // namespace core::tun
