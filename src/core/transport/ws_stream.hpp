#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/net/stream.hpp"
#include "core/transport/ws_frame.hpp"

namespace core::ws {

// WebSocket client over another stream: each write goes out as one masked
// binary frame, and reads hand on message data as it arrives.
class WsStream final : public Stream {
 public:
  explicit WsStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  // Sends the upgrade request and checks the server's answer; frames that
  // came in the same read are kept for the first readSome.
  asio::awaitable<void> handshake(const std::string& path, const std::string& host);

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override;
  asio::awaitable<void> waitReadable() override { co_await inner_->waitReadable(); }
  asio::awaitable<void> write(asio::const_buffer data) override;
  void close() override { inner_->close(); }

 private:
  // Decodes the frames in these bytes where they are: notes control frames
  // and returns how much message data now stands at the front.
  base::Result<std::size_t> decodeInPlace(std::uint8_t* at, std::size_t n);
  // Message data that came with the handshake's answer.
  std::size_t copyPending(asio::mutable_buffer into);

  std::unique_ptr<Stream> inner_;
  FrameDecoder decoder_;
  std::vector<Event> events_;
  Bytes pending_;
  std::size_t pendingAt_ = 0;
  bool closed_ = false;
  // A ping's answer waits for the next write, so that two writes never
  // overlap on the stream below.
  std::optional<Bytes> pong_;
  Bytes frame_;
};

}  // namespace core::ws
