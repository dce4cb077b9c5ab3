#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "core/target.hpp"

// A UDP flow as every layer of the core sees it: what the adapter's
// application sent goes out with send, what came back arrives from receive,
// each datagram with its peer. Errors surface as
// boost::system::system_error from the awaitables, as for streams.
namespace core {

namespace asio = boost::asio;

struct Datagram {
  Target peer;
  Bytes payload;
};

class Datagrams {
 public:
  virtual ~Datagrams() = default;
  // One datagram to `to`. A carrier bound to one destination (UDP over a
  // VLESS connection of its own) sends every datagram to the target the
  // flow was opened for; a full-cone carrier (direct, XUDP) honours `to`.
  virtual asio::awaitable<void> send(const Target& to, ByteView payload) = 0;
  // The next datagram back; nullopt once the flow has ended.
  virtual asio::awaitable<std::optional<Datagram>> receive() = 0;
  // Ends the flow at once; a pending receive completes with nullopt or an error.
  virtual void close() = 0;
};

// Who sent a flow: the application's own address and port inside the
// adapter. XUDP derives the flow's global id from it.
struct UdpSource {
  std::string host;
  std::uint16_t port = 0;
};

}  // namespace core
