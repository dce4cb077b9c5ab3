#pragma once

#include "core/outbound/outbound.hpp"
#include "core/transport/dialer.hpp"

namespace core {

// Straight to the target, the name resolved by the system's resolver.
class FreedomOutbound final : public Outbound {
 public:
  explicit FreedomOutbound(DialOptions dial) : tcp_(std::move(dial)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;

 private:
  transport::TcpDialer tcp_;
};

}  // namespace core
