#pragma once

#include <memory>

#include "core/inbound/http_inbound.hpp"
#include "core/inbound/inbound.hpp"
#include "core/inbound/tcp_listener.hpp"

namespace core::http {

// The HTTP proxy entry point: a TCP listener whose connections the HTTP
// proxy serves.
class HttpEntry final : public Inbound {
 public:
  HttpEntry(asio::io_context& io, InboundContext context, Clock& clock);

  const std::string& tag() const override { return context_.settings.tag; }
  base::MaybeError open() override { return listener_.open(context_.settings.listen, context_.settings.port); }
  void start() override { listener_.start(); }
  void stop() override { listener_.stop(); }

 private:
  InboundContext context_;
  TcpListener listener_;
};

}  // namespace core::http
