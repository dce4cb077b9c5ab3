#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "core/address.hpp"
#include "core/bytes.hpp"

// Mux.Cool frames: many sub-connections over one underlying connection, the
// same frame layout in both directions, with the XUDP extras for UDP.
namespace core::mux {

enum class Status : std::uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };
enum class Network : std::uint8_t { Tcp = 1, Udp = 2 };

struct Destination {
  Network network = Network::Tcp;
  Address address;
  std::uint16_t port = 0;

  friend bool operator==(const Destination&, const Destination&) = default;
};

using GlobalId = std::array<std::uint8_t, 8>;

struct Frame {
  std::uint16_t sessionId = 0;
  Status status = Status::Keep;
  bool error = false;                      // End: the sub-connection failed
  std::optional<Destination> destination;  // New; XUDP: UDP Keep
  std::optional<GlobalId> globalId;        // XUDP: UDP New
  std::optional<Bytes> data;               // present when the frame carries data

  friend bool operator==(const Frame&, const Frame&) = default;
};

// Readers refuse metadata above this length.
inline constexpr std::size_t kMaxMetadata = 512;
// TCP data goes out in Keep frames of at most this many bytes.
inline constexpr std::size_t kMaxTcpChunk = 8192;

// Appends one frame. A New frame needs its destination, a Keep may carry only
// a UDP one; data holds at most 65535 bytes.
base::MaybeError appendFrame(Bytes& out, const Frame& frame);

// Appends TCP data as Keep frames of at most kMaxTcpChunk bytes each.
void appendTcpData(Bytes& out, std::uint16_t sessionId, ByteView data);

// Splits the incoming byte stream into frames, whatever the reads cut it into.
// It holds at most one incomplete frame (about 66 KiB) plus what the caller
// feeds before taking the frames out.
class FrameDecoder {
 public:
  // Whether a sub-connection carries UDP. Only its Keep frames bring an
  // address (the packet's, XUDP); in any other Keep, metadata after the
  // fixed part is skipped by its length, whatever its bytes look like.
  using IsUdpSession = std::function<bool(std::uint16_t sessionId)>;

  explicit FrameDecoder(IsUdpSession isUdp = {}) : isUdp_(std::move(isUdp)) {}

  void feed(ByteView in);
  // The next complete frame, nullopt until more bytes arrive, or the error
  // that makes the rest of the stream unreadable (reported again on every
  // later call).
  base::Result<std::optional<Frame>> next();

 private:
  base::Result<std::optional<Frame>> parse();

  IsUdpSession isUdp_;
  Bytes buf_;
  std::size_t start_ = 0;
  std::optional<base::Error> failed_;
};

}  // namespace core::mux
