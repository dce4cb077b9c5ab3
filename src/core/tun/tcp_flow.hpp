#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include <boost/asio/any_io_executor.hpp>

#include "core/net/signal.hpp"
#include "core/net/stream.hpp"
#include "core/tun/packet.hpp"

struct tcp_pcb;
struct pbuf;

namespace core::tun {

// One TCP connection a program opened through the adapter, as a stream of
// the core. Flow control is lwIP's: received bytes are acknowledged to the
// program's window only once readSome has handed them on, and write waits
// while lwIP's send buffer is full. On the I/O thread only.
class TcpFlow final : public Stream {
 public:
  // Takes the accepted `pcb`; `live` counts the flows of the netstack.
  TcpFlow(const asio::any_io_executor& ex, tcp_pcb* pcb, std::size_t& live);
  ~TcpFlow() override;
  TcpFlow(const TcpFlow&) = delete;
  TcpFlow& operator=(const TcpFlow&) = delete;

  // The program's end, and where it wanted to go.
  const Endpoint& source() const { return source_; }
  const Endpoint& destination() const { return destination_; }
  // nullptr where the statistics policy does not count that direction.
  void count(std::atomic<std::uint64_t>* uplink, std::atomic<std::uint64_t>* downlink) {
    uplink_ = uplink;
    downlink_ = downlink;
  }

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override { return !pending_.empty() || finished_ || pcb_ == nullptr; }
  asio::awaitable<void> waitReadable() override;
  asio::awaitable<void> write(asio::const_buffer data) override;
  void finishWrite() override;
  void close() override;
  void abort() override;
  // Wakes a waitReadable without data, for a caller's deadline.
  void wake() { readable_.notify(); }

 private:
  static signed char onRecv(void* arg, tcp_pcb* pcb, pbuf* p, signed char err);
  static signed char onSent(void* arg, tcp_pcb* pcb, std::uint16_t len);
  static void onError(void* arg, signed char err);
  // Takes the callbacks off the pcb, which lwIP then finishes or frees alone.
  tcp_pcb* detach();
  void release();

  tcp_pcb* pcb_;
  std::size_t& live_;
  Endpoint source_;
  Endpoint destination_;
  // Received, not yet read; a queue, as one pbuf chain counts at most 64 KiB.
  std::deque<pbuf*> pending_;
  bool finished_ = false;  // the program sent FIN
  bool reset_ = false;     // lwIP ended the connection (RST, timeout)
  Signal readable_;
  Signal writable_;
  std::atomic<std::uint64_t>* uplink_ = nullptr;
  std::atomic<std::uint64_t>* downlink_ = nullptr;
};

}  // namespace core::tun
