#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/bytes.hpp"

// The client side of a WebSocket connection: the upgrade handshake and the
// frames, without any I/O.
namespace core::ws {

// The only ALPN protocol offered when WebSocket runs over TLS: the upgrade is
// an HTTP/1.1 request.
inline constexpr std::string_view kAlpn = "http/1.1";

// The request path as servers compare it: "/" when empty, a leading "/" added.
std::string normalizePath(std::string_view path);

// The Host header: the configured host, else the TLS server name, else the
// address the connection goes to (an IPv6 literal in brackets).
std::string hostHeader(std::string_view host, std::string_view serverName, std::string_view address);

// Sec-WebSocket-Key from 16 random bytes, and the Sec-WebSocket-Accept value
// a server must answer to it.
std::string handshakeKey(const std::array<std::uint8_t, 16>& random);
std::string acceptValue(std::string_view key);

// The complete GET request that asks for the upgrade. Refuses a path or host
// with characters that would end the line or the header early.
base::Result<std::string> upgradeRequest(std::string_view path, std::string_view host, std::string_view key);

// Length of the response head including its empty line, nullopt while it is
// incomplete; a head above 8 KiB is refused. Frames may follow it in the same read.
base::Result<std::optional<std::size_t>> responseHeadLength(ByteView in);

// Checks the head: status 101, the upgrade to "websocket", and the accept
// value for our key.
base::MaybeError checkUpgradeResponse(std::string_view head, std::string_view key);

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
using Mask = std::array<std::uint8_t, 4>;

// One final frame, masked with the caller's random mask as every client frame
// must be. Control frames (Close, Ping, Pong) take at most 125 bytes.
void appendFrame(Bytes& out, Opcode opcode, ByteView payload, const Mask& mask);

// Close frame payload: the status code, no reason.
Bytes closePayload(std::uint16_t code);

struct Event {
  enum class Kind { Data, Ping, Pong, Close };
  Kind kind = Kind::Data;
  // Data: a piece of a text or binary message, pointing into the bytes given
  // to feed, valid until they change.
  ByteView data;
  // Ping, Pong, Close: the whole payload. A ping must be answered by a pong
  // with the same payload.
  Bytes control;
  // Close: the status code when the server gave one.
  std::optional<std::uint16_t> closeCode;
};

// Reads server frames as the bytes arrive. Message data is handed on as it
// comes, so a frame of any announced length needs no buffer; only control
// frames (at most 125 bytes) are collected.
class FrameDecoder {
 public:
  // Appends the events of these bytes. An error (a masked server frame, a
  // broken frame sequence, bytes after Close) ends the connection; the
  // decoder keeps refusing afterwards.
  base::MaybeError feed(ByteView in, std::vector<Event>& events);

 private:
  base::MaybeError startFrame();

  std::array<std::uint8_t, 10> header_{};
  std::size_t headerHave_ = 0;
  bool inFrame_ = false;
  std::uint64_t left_ = 0;
  Opcode opcode_ = Opcode::Binary;
  bool fin_ = false;
  bool inMessage_ = false;
  bool closed_ = false;
  Bytes control_;
  std::optional<base::Error> failed_;
};

}  // namespace core::ws
