#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "core/tun/packet.hpp"
#include "memory_packet_device.hpp"

namespace coretest {

// Runs the I/O context for a moment, so tasks and timers make progress.
inline void spin(boost::asio::io_context& io, std::chrono::milliseconds d = std::chrono::milliseconds(2)) {
  io.restart();
  io.run_for(d);
}

// A program's end of one TCP connection through the adapter, written from
// the segments up: SYN, data and ACKs go in as packets, the netstack's
// answers are taken from the device. Enough TCP for tests on a lossless
// link: no retransmission, segments accepted only in order.
class TcpPeer {
 public:
  using Endpoint = core::tun::Endpoint;

  TcpPeer(boost::asio::io_context& io, MemoryPacketDevice::State& device, Endpoint self, Endpoint server)
      : io_(io), device_(device), self_(self), server_(server) {}

  // The handshake; false when the netstack answered with RST or not at all.
  bool connect(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    segment(core::tun::tcpflag::syn, {});
    ++seq_;
    pump([&] { return established_ || reset_; }, within);
    return established_;
  }

  // Queued, and sent as the netstack's window allows while the test waits.
  void send(std::string_view data) {
    outgoing_.append(data);
    flush();
  }
  void finish() {
    finishing_ = true;
    flush();
  }

  // Waits for `n` bytes, the end of the stream or a reset.
  std::string receive(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    pump([&] { return received_.size() >= n || finished_ || reset_; }, within);
    return received_;
  }
  // Waits for the end of the stream or a reset.
  void waitEnd(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    pump([&] { return finished_ || reset_; }, within);
  }

  bool reset() const { return reset_; }
  bool finished() const { return finished_; }
  const std::string& received() const { return received_; }

  // One segment with our current numbers; raw, so tests can send anything.
  core::Bytes build(std::uint8_t flags, std::string_view data) const {
    core::Bytes tcp;
    core::appendU16(tcp, self_.port);
    core::appendU16(tcp, server_.port);
    for (std::uint32_t v : {seq_, ack_}) {
      for (int shift = 24; shift >= 0; shift -= 8) tcp.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    tcp.push_back(5 << 4);
    tcp.push_back(flags);
    core::appendU16(tcp, 0xFFFF);  // window
    core::appendU16(tcp, 0);       // checksum, filled in below
    core::appendU16(tcp, 0);
    tcp.insert(tcp.end(), data.begin(), data.end());
    return core::tun::ipPacket(self_, server_, core::tun::Protocol::tcp, tcp);
  }

 private:
  void segment(std::uint8_t flags, std::string_view data) { device_.inject(build(flags, data)); }

  template <class Done>
  void pump(Done done, std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (!done() && std::chrono::steady_clock::now() < until) {
      spin(io_);
      take();
      flush();
    }
  }

  // What the window allows of the queued data, then the FIN once all went.
  void flush() {
    if (!established_) return;
    while (!outgoing_.empty() && seq_ - acked_ < window_) {
      std::size_t room = std::min<std::size_t>({outgoing_.size(), 1000, window_ - (seq_ - acked_)});
      segment(core::tun::tcpflag::psh | core::tun::tcpflag::ack, std::string_view(outgoing_).substr(0, room));
      seq_ += static_cast<std::uint32_t>(room);
      outgoing_.erase(0, room);
    }
    if (finishing_ && outgoing_.empty()) {
      finishing_ = false;
      segment(core::tun::tcpflag::fin | core::tun::tcpflag::ack, {});
      ++seq_;
    }
  }

  // Our packets from the device, the others left for other peers.
  void take() {
    for (auto it = device_.out.begin(); it != device_.out.end();) {
      auto inspected = core::tun::inspect(*it);
      const auto* p = std::get_if<core::tun::Packet>(&inspected);
      if (!p || p->protocol != core::tun::Protocol::tcp || p->source != server_ || p->destination != self_) {
        ++it;
        continue;
      }
      handle(*p);
      it = device_.out.erase(it);
    }
  }

  void handle(const core::tun::Packet& p) {
    using namespace core::tun::tcpflag;
    if (p.flags & rst) {
      reset_ = true;
      return;
    }
    if (p.flags & ack) {
      // Only forward moves of the acknowledgement count (modulo 2^32).
      if (static_cast<std::int32_t>(p.ack - acked_) >= 0) acked_ = p.ack;
      window_ = p.window;
    }
    if ((p.flags & syn) && (p.flags & ack)) {
      ack_ = p.seq + 1;
      established_ = true;
      segment(ack, {});
      return;
    }
    bool advanced = false;
    if (!p.payload.empty() && p.seq == ack_) {
      received_.append(reinterpret_cast<const char*>(p.payload.data()), p.payload.size());
      ack_ += static_cast<std::uint32_t>(p.payload.size());
      advanced = true;
    }
    if ((p.flags & fin) && p.seq + p.payload.size() == ack_) {
      finished_ = true;
      ++ack_;
      advanced = true;
    }
    if (advanced) segment(ack, {});
  }

  boost::asio::io_context& io_;
  MemoryPacketDevice::State& device_;
  Endpoint self_;
  Endpoint server_;
  std::uint32_t seq_ = 1000;
  std::uint32_t acked_ = 1000;  // the first byte the netstack has not acknowledged
  std::uint32_t window_ = 0;    // no scaling was offered, so its value as sent
  std::uint32_t ack_ = 0;
  std::string outgoing_;
  bool finishing_ = false;
  bool established_ = false;
  bool finished_ = false;
  bool reset_ = false;
  std::string received_;
};

}  // namespace coretest
