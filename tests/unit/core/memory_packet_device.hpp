#pragma once

#include <cstring>
#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/signal.hpp"
#include "core/tun/adapter.hpp"

namespace coretest {

// The adapter in memory, for tests on one thread: the test injects what
// programs would send and takes what the netstack wrote. The state is
// shared, so the test keeps it after the entry point took the device.
class MemoryPacketDevice final : public core::tun::PacketDevice {
 public:
  struct State {
    explicit State(boost::asio::io_context& io) : changed(io.get_executor()) {}
    std::deque<core::Bytes> in;
    std::deque<core::Bytes> out;
    bool closed = false;
    bool refuseWrites = false;
    int networkChanges = 0;
    core::Signal changed;

    void inject(core::Bytes packet) {
      in.push_back(std::move(packet));
      changed.notify();
    }
  };

  explicit MemoryPacketDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~MemoryPacketDevice() override { close(); }

  boost::asio::awaitable<std::size_t> readPacket(boost::asio::mutable_buffer into) override {
    while (state_->in.empty() && !state_->closed) co_await state_->changed.wait();
    if (state_->closed) throw boost::system::system_error(boost::asio::error::operation_aborted);
    core::Bytes packet = std::move(state_->in.front());
    state_->in.pop_front();
    std::size_t n = std::min(into.size(), packet.size());
    if (n > 0) std::memcpy(into.data(), packet.data(), n);
    co_return n;
  }
  bool writePacket(core::ByteView packet) override {
    if (state_->closed || state_->refuseWrites) return false;
    state_->out.emplace_back(packet.begin(), packet.end());
    return true;
  }
  void networkChanged() override { ++state_->networkChanges; }
  void close() override {
    state_->closed = true;
    state_->changed.notify();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace coretest
