#pragma once

#include <memory>
#include <optional>

#include "core/config/config.hpp"
#include "core/outbound/outbound.hpp"
#include "core/transport/dialer.hpp"
#include "core/transport/mux_pool.hpp"

namespace core {

// VLESS to the configured server over the transport chain the stream
// settings compose; with mux, sub-connections of shared underlying
// connections.
class VlessOutbound final : public Outbound {
 public:
  VlessOutbound(const config::Vless& settings, std::unique_ptr<transport::Dialer> transport, Clock& clock);

  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;
  void closeIdle() override;
  void networkChanged() override;

 private:
  config::Vless settings_;
  std::unique_ptr<transport::Dialer> transport_;
  std::optional<mux::Pool> pool_;
};

}  // namespace core
