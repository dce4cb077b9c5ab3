#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/buffer.hpp>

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

  boost::asio::mutable_buffer take() {
    if (!bytes_) bytes_.reset(new std::uint8_t[size_]);
    return {bytes_.get(), size_};
  }
  const std::uint8_t* data() const { return bytes_.get(); }

  // After a read of `n` bytes.
  void used(std::size_t n) {
    if (n >= size_ - size_ / 4 && size_ < largest_) {
      size_ = std::min(size_ * 2, largest_);
      bytes_.reset();
    }
  }
  void release() { bytes_.reset(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
  std::size_t largest_;
};

}  // namespace core
