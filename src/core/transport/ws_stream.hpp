#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/net/signal.hpp"
#include "core/net/stream.hpp"
#include "core/transport/ws_frame.hpp"

namespace core::ws {

// WebSocket client over another stream: each write goes out as one masked
// binary frame, and reads hand on message data as it arrives.
//
// The server's control frames are answered from the read path as soon as
// they arrive, so a tunnel that only downloads still answers pings: a pong
// (or the reply to a Close) goes out at once when no write is under way, and
// otherwise right after that write, by the writer. Only one write is ever on
// the stream below.
class WsStream final : public Stream {
 public:
  explicit WsStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  // Sends the upgrade request and checks the server's answer; frames that
  // came in the same read are kept for the first readSome.
  asio::awaitable<void> handshake(const std::string& path, const std::string& host);

  // Message data; 0 once the server has closed, by a Close frame (which is
  // answered with a Close) or by ending the stream below.
  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override;
  asio::awaitable<void> waitReadable() override;
  asio::awaitable<void> write(asio::const_buffer data) override;
  // Says goodbye with a Close frame (1000, or 1002 after the server broke the
  // protocol) when the stream is still sound and nothing is being written,
  // then ends the stream below; the Close gets a second at most.
  void close() override;

 private:
  // Decodes the frames in these bytes where they are: notes control frames
  // and returns how much message data now stands at the front.
  base::Result<std::size_t> decodeInPlace(std::uint8_t* at, std::size_t n);
  // Message data that came with the handshake's answer.
  std::size_t copyPending(asio::mutable_buffer into);
  // Whether a pong or a Close reply waits to be sent.
  bool controlWaiting() const { return pong_.has_value() || closeReply_.has_value(); }
  // Adds the waiting control frames to `frame`.
  void takeControl(Bytes& frame);
  // Sends the waiting control frames unless a write is under way, whose
  // writer then sends them.
  asio::awaitable<void> answerControl();
  // A write to the stream below, noting a failure there.
  asio::awaitable<void> send(ByteView frame);
  // Remembers the executor for the turn signal and the goodbye in close.
  asio::awaitable<void> noteExecutor();
  // Throws once the stream has been closed here.
  void checkOpen() const;

  std::shared_ptr<Stream> inner_;  // shared with the goodbye that outlives a closed stream
  std::optional<asio::any_io_executor> executor_;
  FrameDecoder decoder_;
  std::vector<Event> events_;
  Bytes pending_;
  std::size_t pendingAt_ = 0;

  bool writing_ = false;             // a write on the stream below is under way
  std::optional<Signal> writeDone_;  // wakes a writer waiting for that write
  std::optional<Bytes> pong_;        // payload of the latest ping not yet answered
  std::optional<Bytes> closeReply_;  // payload of the Close that answers the server's
  bool upgraded_ = false;
  bool closeReceived_ = false;
  bool closeSent_ = false;
  bool brokenByServer_ = false;  // the server broke the framing
  bool innerFailed_ = false;     // the stream below failed; nothing more can go out
  bool closed_ = false;          // close() was called
  Bytes frame_;
};

}  // namespace core::ws
