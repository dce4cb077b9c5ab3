#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "core/net/datagrams.hpp"
#include "core/net/operations.hpp"
#include "core/net/stream.hpp"
#include "core/outbound/udp_packets.hpp"

namespace core::vless {

// One UDP flow on a VLESS connection of its own (command 2), started with the
// request header already sent. The connection carries one destination: every
// datagram goes to the flow's target and comes back from it. Datagrams that
// do not fit the framing are dropped, as a network drops them; so are those
// sent while the connection is busy beyond a bounded queue.
class VlessUdp final : public Datagrams {
 public:
  VlessUdp(std::unique_ptr<Stream> stream, Target target, Operations* operations);
  ~VlessUdp() override;

  asio::awaitable<void> send(const Target& to, ByteView payload) override;
  asio::awaitable<std::optional<Datagram>> receive() override;
  void close() override;

 private:
  std::unique_ptr<Stream> stream_;
  Target target_;
  UdpPacketReader reader_;
  Bytes readBuf_;
  std::deque<Bytes> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::optional<Operations::Registration> registration_;
};

}  // namespace core::vless
