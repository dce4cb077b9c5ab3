#pragma once

#include <memory>
#include <optional>

#include "core/config/config.hpp"
#include "core/net/operations.hpp"
#include "core/outbound/outbound.hpp"
#include "core/transport/dialer.hpp"
#include "core/transport/mux_pool.hpp"

namespace core {

// VLESS to the configured server over the transport chain the stream
// settings compose; with mux, sub-connections of shared underlying
// connections. UDP goes on a VLESS connection of its own per flow, or with
// mux as an XUDP sub-connection (in a pool of its own when
// xudpConcurrency is set).
class VlessOutbound final : public Outbound {
 public:
  VlessOutbound(const config::Vless& settings, std::unique_ptr<transport::Dialer> transport, Clock& clock,
                Operations* operations = nullptr);

  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;
  asio::awaitable<std::unique_ptr<Datagrams>> dialUdp(const Target& target, const UdpSource& source) override;
  void closeIdle() override;
  void networkChanged() override;

 private:
  asio::awaitable<std::unique_ptr<Stream>> dialMuxCarrier();
  asio::awaitable<std::unique_ptr<Datagrams>> dialUdpAlone(const Target& target);

  config::Vless settings_;
  std::unique_ptr<transport::Dialer> transport_;
  Operations* operations_;
  std::optional<mux::Pool> pool_;
  std::optional<mux::Pool> udpPool_;  // xudpConcurrency > 0
};

}  // namespace core
