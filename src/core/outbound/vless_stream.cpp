/*
 * Sends the request header joined to the first payload, then strips the response header from the
 * downlink before any data reaches the caller.
 */
#include "core/outbound/vless_stream.hpp"

#include <cstring>

#include "core/net/errors.hpp"

namespace core::vless {

asio::awaitable<void> VlessStream::start(const Bytes& header, ByteView first) {
  Bytes out;
  out.reserve(header.size() + first.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), first.begin(), first.end());
  co_await inner_->write(bufferOf(out));
}

asio::awaitable<std::size_t> VlessStream::readSome(asio::mutable_buffer into) {
  for (;;) {
    std::size_t n = co_await inner_->readSome(into);
    if (n == 0 || headerRead_) co_return n;
    auto* bytes = static_cast<std::uint8_t*>(into.data());
    auto progress = response_.feed(ByteView(bytes, n));
    if (!progress) throwProtocolError(progress.error().text());
    if (!progress->done) continue;
    headerRead_ = true;
    std::size_t data = n - progress->consumed;
    // Returning 0 here would look like the end of the stream, so a read holding only header bytes
    // is followed by another.
    if (data == 0) continue;
    // With n = 10 and 2 header bytes, 8 bytes move to the front; the ranges may overlap.
    std::memmove(bytes, bytes + progress->consumed, data);
    co_return data;
  }
}

}  // namespace core::vless
