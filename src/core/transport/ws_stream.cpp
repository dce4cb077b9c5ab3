#include "core/transport/ws_stream.hpp"

#include <cstring>

#include <openssl/rand.h>

#include <boost/system/system_error.hpp>

namespace core::ws {

namespace {

[[noreturn]] void fail(const std::string& text) {
  throw boost::system::system_error(asio::error::invalid_argument, text);
}

// A frame buffer above this size is given back once it is sent.
constexpr std::size_t kKeptFrame = 4 * 1024;

Mask randomMask() {
  Mask m{};
  if (RAND_bytes(m.data(), static_cast<int>(m.size())) != 1) fail("нет случайных байтов для маски WebSocket");
  return m;
}

}  // namespace

asio::awaitable<void> WsStream::handshake(const std::string& path, const std::string& host) {
  std::array<std::uint8_t, 16> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) fail("нет случайных байтов для ключа WebSocket");
  std::string key = handshakeKey(nonce);
  auto request = upgradeRequest(path, host, key);
  if (!request) fail(request.error().text());
  co_await inner_->write(asio::buffer(*request));

  Bytes head;
  Bytes piece(4 * 1024);
  for (;;) {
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
    co_return;
  }
}

base::Result<std::size_t> WsStream::decodeInPlace(std::uint8_t* at, std::size_t n) {
  // Message data moves to the front over the frame headers between its
  // pieces, so no buffer of ours is needed.
  events_.clear();
  if (auto e = decoder_.feed(ByteView(at, n), events_)) return *e;
  std::size_t kept = 0;
  for (auto& ev : events_) {
    if (ev.kind == Event::Kind::Ping) pong_ = std::move(ev.control);
    if (ev.kind == Event::Kind::Close) closed_ = true;
    if (ev.kind != Event::Kind::Data) continue;
    std::memmove(at + kept, ev.data.data(), ev.data.size());
    kept += ev.data.size();
  }
  return kept;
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
  if (pending_.size() > pendingAt_) co_return copyPending(into);
  auto* at = static_cast<std::uint8_t*>(into.data());
  for (;;) {
    if (closed_) co_return 0;
    std::size_t n = co_await inner_->readSome(into);
    if (n == 0) co_return 0;
    auto kept = decodeInPlace(at, n);
    if (!kept) fail(kept.error().text());
    if (*kept > 0) co_return *kept;
  }
}

bool WsStream::readable() { return pending_.size() > pendingAt_ || closed_ || inner_->readable(); }

asio::awaitable<void> WsStream::write(asio::const_buffer data) {
  frame_.clear();
  if (pong_) {
    appendFrame(frame_, Opcode::Pong, *pong_, randomMask());
    pong_.reset();
  }
  appendFrame(frame_, Opcode::Binary, ByteView(static_cast<const std::uint8_t*>(data.data()), data.size()),
              randomMask());
  co_await inner_->write(bufferOf(frame_));
  if (frame_.capacity() > kKeptFrame) frame_ = Bytes();
}

}  // namespace core::ws
