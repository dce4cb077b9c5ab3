#pragma once

#include <memory>
#include <optional>

#include "core/config/config.hpp"
#include "core/net/dial.hpp"
#include "core/outbound/outbound.hpp"
#include "core/tls/tls_stream.hpp"
#include "core/transport/mux_pool.hpp"

namespace core {

// VLESS to the configured server over TCP or WebSocket, with TLS when
// configured; with mux, sub-connections of shared underlying connections.
class VlessOutbound final : public Outbound {
 public:
  // The TLS context is made once per outbound; a failure (no trust store, a
  // refused setting) is the configuration's error.
  static base::Result<std::unique_ptr<VlessOutbound>> create(const config::Vless& settings, DialOptions dial);

  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;
  void closeIdle() override;

 private:
  VlessOutbound(const config::Vless& settings, DialOptions dial, tls::Context tls);
  // TCP, TLS and WebSocket up to the point where VLESS starts.
  asio::awaitable<std::unique_ptr<Stream>> connectTransport();

  config::Vless settings_;
  DialOptions dial_;
  tls::Context tls_;
  std::optional<mux::Pool> pool_;
};

}  // namespace core
