#pragma once

#include "core/outbound/outbound.hpp"
#include "core/transport/dialer.hpp"

namespace core {

// Straight to the target, a name resolved by the instance's resolver (the
// system's, or the DNS servers of the document with the adapter up). UDP
// goes on a socket of its own per flow.
class FreedomOutbound final : public Outbound {
 public:
  explicit FreedomOutbound(DialOptions dial) : tcp_(std::move(dial)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;
  asio::awaitable<std::unique_ptr<Datagrams>> dialUdp(const Target& target, const UdpSource& source) override;

 private:
  transport::TcpDialer tcp_;
};

}  // namespace core
