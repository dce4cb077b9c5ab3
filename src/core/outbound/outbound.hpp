#pragma once

#include <memory>

#include "core/bytes.hpp"
#include "core/net/datagrams.hpp"
#include "core/net/stream.hpp"
#include "core/target.hpp"

namespace core {

// Where routing sends a connection: dial returns the stream to the target
// with `first` (bytes the client already sent) on its way, or nullptr when
// the outbound drops connections. A failed dial throws.
class Outbound {
 public:
  virtual ~Outbound() = default;
  virtual asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) = 0;
  // A UDP flow to `target` from `source`, or nullptr when the outbound drops
  // UDP. A failed dial throws.
  virtual asio::awaitable<std::unique_ptr<Datagrams>> dialUdp(const Target&, const UdpSource&) { co_return nullptr; }
  // The instance is closing: end every connection the outbound keeps for
  // later use.
  virtual void closeIdle() {}
  // The way out of the computer changed: connections kept for later use
  // went over the old one; drop them and make new ones when asked.
  virtual void networkChanged() {}
};

// Drops every connection.
class BlackholeOutbound final : public Outbound {
 public:
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target&, ByteView) override { co_return nullptr; }
};

}  // namespace core
