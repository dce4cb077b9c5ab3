#pragma once

#include "core/net/dial.hpp"
#include "core/outbound/outbound.hpp"

namespace core {

// Straight to the target, the name resolved by the system's resolver.
class FreedomOutbound final : public Outbound {
 public:
  explicit FreedomOutbound(DialOptions dial) : dial_(std::move(dial)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;

 private:
  DialOptions dial_;
};

}  // namespace core
