#include "core/transport/ws_stream.hpp"

#include <chrono>
#include <cstring>

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/deadline.hpp"

namespace core::ws {

namespace {

[[noreturn]] void fail(const std::string& text) {
  throw boost::system::system_error(asio::error::invalid_argument, text);
}

// A frame buffer above this size is given back once it is sent.
constexpr std::size_t kKeptFrame = 4 * 1024;

// How long the goodbye of a closed stream may take before the stream below
// is ended anyway.
constexpr auto kGoodbyeLimit = std::chrono::seconds(1);

constexpr std::uint16_t kNormalClosure = 1000;
constexpr std::uint16_t kProtocolError = 1002;

Mask randomMask() {
  Mask m{};
  if (RAND_bytes(m.data(), static_cast<int>(m.size())) != 1) fail("нет случайных байтов для маски WebSocket");
  return m;
}

// Sends a Close on a stream nobody else uses any more, then ends it.
asio::awaitable<void> sayGoodbye(std::shared_ptr<Stream> inner, Bytes frame) {
  auto ex = co_await asio::this_coro::executor;
  Deadline limit(ex, kGoodbyeLimit, [s = inner.get()] { s->close(); });
  try {
    co_await inner->write(bufferOf(frame));
  } catch (const boost::system::system_error&) {
    // The server has gone or did not take the frame in time: the Close was
    // only a courtesy, and the stream ends below either way.
  }
  inner->close();
}

}  // namespace

asio::awaitable<void> WsStream::noteExecutor() {
  if (!executor_) executor_ = co_await asio::this_coro::executor;
}

void WsStream::checkOpen() const {
  if (closed_) fail("соединение WebSocket уже закрыто");
}

asio::awaitable<void> WsStream::handshake(const std::string& path, const std::string& host) {
  co_await noteExecutor();
  std::array<std::uint8_t, 16> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) fail("нет случайных байтов для ключа WebSocket");
  std::string key = handshakeKey(nonce);
  auto request = upgradeRequest(path, host, key);
  if (!request) fail(request.error().text());
  co_await send(ByteView(reinterpret_cast<const std::uint8_t*>(request->data()), request->size()));

  Bytes head;
  Bytes piece(4 * 1024);
  for (;;) {
    checkOpen();
    std::size_t n = co_await inner_->readSome(asio::buffer(piece));
    if (n == 0) fail("сервер закрыл соединение до ответа WebSocket");
    head.insert(head.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    auto length = responseHeadLength(head);
    if (!length) fail(length.error().text());
    if (!*length) continue;
    std::string_view text(reinterpret_cast<const char*>(head.data()), **length);
    if (auto e = checkUpgradeResponse(text, key)) fail(e->text());
    // Frames that came in the same read wait for the first readSome.
    pending_.assign(head.begin() + static_cast<std::ptrdiff_t>(**length), head.end());
    auto kept = decodeInPlace(pending_.data(), pending_.size());
    if (!kept) fail(kept.error().text());
    pending_.resize(*kept);
    pending_.shrink_to_fit();
    upgraded_ = true;
    co_await answerControl();
    co_return;
  }
}

base::Result<std::size_t> WsStream::decodeInPlace(std::uint8_t* at, std::size_t n) {
  // Message data moves to the front over the frame headers between its
  // pieces, so no buffer of ours is needed.
  events_.clear();
  if (auto e = decoder_.feed(ByteView(at, n), events_)) {
    brokenByServer_ = true;
    return *e;
  }
  std::size_t kept = 0;
  for (auto& ev : events_) {
    switch (ev.kind) {
      case Event::Kind::Data:
        std::memmove(at + kept, ev.data.data(), ev.data.size());
        kept += ev.data.size();
        break;
      case Event::Kind::Ping:
        // Only the latest ping needs its pong; a flood of them takes no memory.
        if (!closeSent_) pong_ = std::move(ev.control);
        break;
      case Event::Kind::Pong:
        break;
      case Event::Kind::Close:
        closeReceived_ = true;
        // The reply echoes the server's code, or carries none when it gave none.
        if (!closeSent_) closeReply_ = ev.closeCode ? closePayload(*ev.closeCode) : Bytes();
        break;
    }
  }
  return kept;
}

void WsStream::takeControl(Bytes& frame) {
  if (pong_) {
    appendFrame(frame, Opcode::Pong, *pong_, randomMask());
    pong_.reset();
  }
  if (closeReply_) {
    appendFrame(frame, Opcode::Close, *closeReply_, randomMask());
    closeReply_.reset();
    closeSent_ = true;
  }
}

asio::awaitable<void> WsStream::answerControl() {
  if (writing_ || !controlWaiting() || innerFailed_ || closed_) co_return;
  Bytes frame;
  takeControl(frame);
  co_await send(frame);
}

asio::awaitable<void> WsStream::send(ByteView frame) {
  struct Turn {
    WsStream& s;
    explicit Turn(WsStream& ws) : s(ws) { s.writing_ = true; }
    ~Turn() {
      s.writing_ = false;
      if (s.writeDone_) s.writeDone_->notify();
    }
  } turn(*this);
  try {
    co_await inner_->write(bufferOf(frame));
  } catch (const boost::system::system_error&) {
    innerFailed_ = true;
    throw;
  }
}

std::size_t WsStream::copyPending(asio::mutable_buffer into) {
  std::size_t n = std::min(into.size(), pending_.size() - pendingAt_);
  std::memcpy(into.data(), pending_.data() + pendingAt_, n);
  pendingAt_ += n;
  if (pendingAt_ == pending_.size()) {
    pending_ = Bytes();
    pendingAt_ = 0;
  }
  return n;
}

asio::awaitable<std::size_t> WsStream::readSome(asio::mutable_buffer into) {
  co_await noteExecutor();
  checkOpen();
  if (pending_.size() > pendingAt_) co_return copyPending(into);
  auto* at = static_cast<std::uint8_t*>(into.data());
  for (;;) {
    if (closeReceived_) co_return 0;
    std::size_t n = 0;
    try {
      n = co_await inner_->readSome(into);
    } catch (const boost::system::system_error&) {
      innerFailed_ = true;
      throw;
    }
    checkOpen();
    // Ending the stream below without a Close is how many servers finish;
    // where that could hide a cut, the layer below reports it.
    if (n == 0) co_return 0;
    auto kept = decodeInPlace(at, n);
    if (!kept) fail(kept.error().text());
    co_await answerControl();
    if (*kept > 0) co_return *kept;
  }
}

bool WsStream::readable() { return pending_.size() > pendingAt_ || closeReceived_ || closed_ || inner_->readable(); }

asio::awaitable<void> WsStream::waitReadable() {
  if (!closed_) co_await inner_->waitReadable();
}

asio::awaitable<void> WsStream::write(asio::const_buffer data) {
  co_await noteExecutor();
  checkOpen();
  // A pong or Close reply of the reader may be on its way.
  while (writing_) {
    if (!writeDone_) writeDone_.emplace(*executor_);
    co_await writeDone_->wait();
    checkOpen();
  }
  if (closeSent_ || closeReceived_) {
    co_await answerControl();
    fail("сервер WebSocket закрыл соединение");
  }
  frame_.clear();
  takeControl(frame_);
  appendFrame(frame_, Opcode::Binary, ByteView(static_cast<const std::uint8_t*>(data.data()), data.size()),
              randomMask());
  co_await send(frame_);
  // Control frames that arrived while this write was under way.
  while (controlWaiting() && !closed_) {
    frame_.clear();
    takeControl(frame_);
    co_await send(frame_);
  }
  if (frame_.capacity() > kKeptFrame) frame_ = Bytes();
}

void WsStream::close() {
  if (closed_) return;
  closed_ = true;
  if (writeDone_) writeDone_->notify();
  // Before the upgrade the server still speaks HTTP, so a Close would be garbage to it.
  bool sayBye = executor_ && upgraded_ && !writing_ && !closeSent_ && !innerFailed_;
  if (!sayBye) {
    inner_->close();
    return;
  }
  closeSent_ = true;
  Bytes frame;
  appendFrame(frame, Opcode::Close, closePayload(brokenByServer_ ? kProtocolError : kNormalClosure), randomMask());
  asio::co_spawn(*executor_, sayGoodbye(inner_, std::move(frame)), asio::detached);
}

}  // namespace core::ws
