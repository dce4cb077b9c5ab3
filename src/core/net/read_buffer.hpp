#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/net/stream.hpp"

namespace core {

// Memory for a loop of reads that a quiet connection gives back: taken for a
// read, doubled while reads keep (nearly) filling it, so that a busy tunnel
// reaches the largest size after a few reads, and released while the peer is
// quiet, as most tunnels are most of the time. "Nearly", because layers below
// may take their own headers out of a full read. It is not zeroed, since
// reads overwrite it.
class ReadBuffer {
 public:
  ReadBuffer(std::size_t first, std::size_t largest) : size_(first), largest_(largest) {}

  // The buffer for the next read of `from`, taken only once bytes (or the
  // end) have arrived; while the peer is quiet the memory goes back.
  asio::awaitable<asio::mutable_buffer> takeFor(Stream& from) {
    if (!from.readable()) {
      bytes_.reset();
      co_await from.waitReadable();
    }
    if (!bytes_) bytes_.reset(new std::uint8_t[size_]);
    co_return asio::mutable_buffer(bytes_.get(), size_);
  }
  const std::uint8_t* data() const { return bytes_.get(); }

  // After a read of `n` bytes.
  void used(std::size_t n) {
    if (n >= size_ - size_ / 4 && size_ < largest_) {
      size_ = std::min(size_ * 2, largest_);
      bytes_.reset();
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
  std::size_t largest_;
};

}  // namespace core
