#pragma once

#include <cstddef>
#include <optional>

#include "base/error.hpp"
#include "core/bytes.hpp"

// UDP over one VLESS connection: every datagram, both ways, is a 2-byte
// big-endian length and the payload.
namespace core::vless {

// Common servers drop empty datagrams and those whose length and prefix
// exceed 8192 bytes; we send neither and accept nothing larger.
inline constexpr std::size_t kMaxUdpPayload = 8190;

inline bool fitsUdpPacket(std::size_t size) { return size > 0 && size <= kMaxUdpPayload; }

// Appends one length-prefixed datagram; false (nothing appended) for a
// payload that does not fit.
bool appendUdpPacket(Bytes& out, ByteView payload);

// Splits the downlink into datagrams whatever the reads cut it into. It holds
// at most one incomplete datagram plus what the caller feeds before taking
// the datagrams out: a length above kMaxUdpPayload ends the stream instead of
// making it wait for (and buffer) bytes a real server never sends.
class UdpPacketReader {
 public:
  void feed(ByteView in);
  // The next datagram (an empty one is passed over), nullopt until more
  // bytes arrive, or the error that makes the rest unreadable (again on
  // every later call).
  base::Result<std::optional<Bytes>> next();

 private:
  Bytes buf_;
  std::size_t start_ = 0;
  std::optional<base::Error> failed_;
};

}  // namespace core::vless
