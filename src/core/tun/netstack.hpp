#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "core/net/clock.hpp"
#include "core/tun/adapter.hpp"
#include "core/tun/packet.hpp"
#include "core/tun/tcp_flow.hpp"

struct netif;
struct tcp_pcb;

namespace core::tun {

// The TCP/IP side of the adapter: packets from the system are checked, TCP
// goes into lwIP, which terminates every connection whatever its
// destination, and UDP goes to the handler as it is. lwIP's packets leave
// through the device.
//
// lwIP keeps its state in globals and runs without locks, so one netstack
// exists per process at a time, used on one thread; create refuses a second.
class Netstack {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // A connection a program opened, handshake done.
    virtual void onTcp(std::unique_ptr<TcpFlow> flow) = 0;
    // A UDP datagram that passed the checks; its views live for the call only.
    virtual void onUdp(const Packet& packet) = 0;
  };

  // TCP connections open at once, the half-open ones not counted (lwIP
  // bounds those). At the limit a new SYN is answered with RST.
  static constexpr std::size_t kMaxTcpFlows = 4096;

  struct Counters {
    std::array<std::uint64_t, kDropKinds> dropped{};
    std::uint64_t tcpRefused = 0;  // SYNs answered with RST at the limit
    std::uint64_t writesLost = 0;  // packets the device did not take
  };

  static base::Result<std::unique_ptr<Netstack>> create(const asio::any_io_executor& ex, PacketDevice& device, int mtu,
                                                        Handler& handler, std::function<void(std::string_view)> warn,
                                                        Clock& clock = systemClock(),
                                                        std::size_t maxTcpFlows = kMaxTcpFlows);
  ~Netstack();
  Netstack(const Netstack&) = delete;
  Netstack& operator=(const Netstack&) = delete;

  // One packet from the adapter.
  void input(ByteView packet);
  // One packet to the adapter; false (and counted) when the device refused it.
  bool output(ByteView packet);
  // Runs lwIP's timers (retransmission, TIME-WAIT, keepalive) until stop.
  void start();
  // Resets every connection lwIP still has and stops the timers; the flows
  // see their end at once.
  void stop();

  const Counters& counters() const { return counters_; }
  std::size_t tcpFlows() const { return tcpFlows_; }
  int mtu() const { return mtu_; }

 private:
  Netstack(const asio::any_io_executor& ex, PacketDevice& device, int mtu, Handler& handler,
           std::function<void(std::string_view)> warn, Clock& clock, std::size_t maxTcpFlows);
  base::MaybeError open();
  void refuse(const Packet& syn);
  asio::awaitable<void> runTimers();
  static signed char onAccept(void* arg, tcp_pcb* pcb, signed char err);
  static signed char initNetif(netif* nif);

  asio::any_io_executor ex_;
  PacketDevice& device_;
  int mtu_;
  Handler& handler_;
  std::function<void(std::string_view)> warn_;
  std::size_t maxTcpFlows_;
  std::unique_ptr<netif> netif_;
  tcp_pcb* listener_ = nullptr;
  std::size_t tcpFlows_ = 0;
  bool atLimit_ = false;
  bool running_ = false;
  Timer timer_;
  Bytes scratch_;
  Counters counters_;
};

}  // namespace core::tun
