#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "core/bytes.hpp"
#include "core/net/physical_interface.hpp"

// The system's virtual network adapter as the core's TCP/IP stack sees it:
// whole IP packets (IPv4 or IPv6, no extra header) in both directions. Each
// system has its own (Linux's tun device, Wintun on Windows); tests use an
// in-memory one.
namespace core::tun {

namespace asio = boost::asio;

class PacketDevice {
 public:
  virtual ~PacketDevice() = default;
  // Waits for the next packet the system routed into the adapter and copies
  // it into `into`; returns its size (a longer packet is cut to the buffer's
  // size, and the stack's checks drop it). Throws
  // boost::system::system_error once the adapter is gone or closed.
  virtual asio::awaitable<std::size_t> readPacket(asio::mutable_buffer into) = 0;
  // Hands one packet to the system without waiting; false when the adapter
  // cannot take it now, and the packet is lost as on a full link.
  virtual bool writePacket(ByteView packet) = 0;
  // Removes the adapter with its addresses and routes; a pending read ends
  // with an error. Safe twice.
  virtual void close() = 0;
};

// What the adapter entry point of a configuration asks of the system.
struct AdapterSettings {
  std::string name;
  std::string desc;  // Windows: the adapter's description
  int mtu = 1500;
  std::vector<std::string> gateway;  // prefixes given to the adapter, "10.0.0.1/30"
  std::vector<std::string> dns;      // DNS server addresses given to the adapter
  std::vector<std::string> routes;   // prefixes routed into the adapter
  // The core's own outbound sockets leave through the physical interface,
  // not back into the adapter.
  bool outboundsOnPhysical = false;
  // Linux: the mark the core's sockets carry (policy rules exempt it).
  std::uint32_t socketMark = 0;
  // Windows, with outboundsOnPhysical: where the adapter tells the core's
  // dials (DialOptions::physical) which interface to bind to.
  std::shared_ptr<PhysicalInterface> physical;
};

// Creates and sets up the system's adapter on `io`; implemented once per
// system. On error nothing stays behind.
base::Result<std::unique_ptr<PacketDevice>> openAdapter(asio::io_context& io, const AdapterSettings& settings);

}  // namespace core::tun
