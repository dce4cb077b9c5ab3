#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "core/net/datagrams.hpp"
#include "core/net/dial.hpp"

namespace core {

// A UDP flow straight to the network on a socket of its own, marked like
// every socket of the instance. Full cone: it sends to any peer and takes
// datagrams from any peer. The socket takes IPv6 and IPv4 both where the
// system allows it, IPv4 alone where it has no IPv6.
class DirectUdp final : public Datagrams {
 public:
  // Opens the socket; throws when no socket can be had.
  DirectUdp(const asio::any_io_executor& ex, const DialOptions& options);
  ~DirectUdp() override;

  asio::awaitable<void> send(const Target& to, ByteView payload) override;
  asio::awaitable<std::optional<Datagram>> receive() override;
  void close() override;

 private:
  asio::awaitable<asio::ip::udp::endpoint> endpointOf(const Target& to);

  DialOptions options_;
  asio::ip::udp::socket socket_;
  bool dualStack_ = false;
  Bytes readBuf_;
  bool closed_ = false;
  // The latest name sent to, so that a flow to a name asks for it once.
  std::optional<std::pair<std::string, asio::ip::address>> lastName_;
  std::optional<Operations::Registration> registration_;
};

}  // namespace core
