#pragma once

#include <cstddef>
#include <memory>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "core/bytes.hpp"
#include "core/tun/adapter_settings.hpp"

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
  // The system's way out changed. An adapter that tells the core's dials
  // which physical interface to bind to looks it up again.
  virtual void networkChanged() {}
  // Removes the adapter with its addresses and routes; a pending read ends
  // with an error. Safe twice.
  virtual void close() = 0;
};

// Creates and sets up the system's adapter on `io`; implemented once per
// system. On error nothing stays behind.
base::Result<std::unique_ptr<PacketDevice>> openAdapter(asio::io_context& io, const AdapterSettings& settings);

}  // namespace core::tun
