#pragma once

#include <memory>

#include "core/net/stream.hpp"
#include "core/outbound/vless_header.hpp"

namespace core::vless {

// A VLESS connection over a transport stream: the request header goes out
// with the first bytes, and the response header is taken off the downlink.
class VlessStream final : public Stream {
 public:
  explicit VlessStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  // Sends the request header and, in the same write, the first bytes.
  asio::awaitable<void> start(const Bytes& header, ByteView first);

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override { return inner_->readable(); }
  asio::awaitable<void> waitReadable() override { co_await inner_->waitReadable(); }
  asio::awaitable<void> write(asio::const_buffer data) override { co_await inner_->write(data); }
  // VLESS has no end of its own: the end goes to the layer below, which
  // passes it on where it can.
  void finishWrite() override { inner_->finishWrite(); }
  void close() override { inner_->close(); }
  void abort() override { inner_->abort(); }

 private:
  std::unique_ptr<Stream> inner_;
  ResponseReader response_;
  bool headerRead_ = false;
};

}  // namespace core::vless
