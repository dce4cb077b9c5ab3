#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/signal.hpp"
#include "core/net/stream.hpp"

namespace coretest {

// One end of a connection in memory: the test feeds what the peer sends and
// reads what the stream wrote, whether it finished writing and whether it
// was closed.
class MemoryStream final : public core::Stream {
 public:
  explicit MemoryStream(boost::asio::io_context& io) : changed_(io.get_executor()) {}

  boost::asio::awaitable<std::size_t> readSome(boost::asio::mutable_buffer into) override {
    while (in_.empty() && !ended_ && !closed_) co_await changed_.wait();
    if (closed_) throw boost::system::system_error(boost::asio::error::operation_aborted);
    std::size_t n = std::min(into.size(), in_.size());
    std::memcpy(into.data(), in_.data(), n);
    in_.erase(0, n);
    co_return n;
  }
  bool readable() override { return !in_.empty() || ended_ || closed_; }
  boost::asio::awaitable<void> waitReadable() override {
    while (!readable()) co_await changed_.wait();
  }
  boost::asio::awaitable<void> write(boost::asio::const_buffer data) override {
    if (closed_ || finished) throw boost::system::system_error(boost::asio::error::broken_pipe);
    written.append(static_cast<const char*>(data.data()), data.size());
    co_return;
  }
  void finishWrite() override { finished = true; }
  void close() override {
    closed_ = true;
    changed_.notify();
  }

  // What the peer does.
  void feed(const std::string& bytes) {
    in_ += bytes;
    changed_.notify();
  }
  void end() {
    ended_ = true;
    changed_.notify();
  }
  bool closed() const { return closed_; }

  std::string written;
  bool finished = false;

 private:
  std::string in_;
  bool ended_ = false;
  bool closed_ = false;
  core::Signal changed_;
};

}  // namespace coretest
