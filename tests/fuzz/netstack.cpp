// Packets from the adapter, as a local program could send them, into the
// netstack: lwIP with the checks in front of it. An input is a run of
// packets, each after a two-byte length, so that a handshake and what
// follows it can build state. Nothing may crash, assert or leak; a packet
// the netstack writes back must itself pass the checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "check.hpp"
#include "core/tun/netstack.hpp"

namespace {

class Device final : public core::tun::PacketDevice {
 public:
  boost::asio::awaitable<std::size_t> readPacket(boost::asio::mutable_buffer) override { co_return 0; }
  bool writePacket(core::ByteView packet) override {
    fuzz::check(std::holds_alternative<core::tun::Packet>(core::tun::inspect(packet)),
                "what the netstack writes passes its own checks");
    return true;
  }
  void close() override {}
};

class Handler final : public core::tun::Netstack::Handler {
 public:
  void onTcp(std::unique_ptr<core::tun::TcpFlow> flow) override { flows.push_back(std::move(flow)); }
  void onUdp(const core::tun::Packet&) override {}
  std::vector<std::unique_ptr<core::tun::TcpFlow>> flows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::asio::io_context io;
  Device device;
  Handler handler;
  auto stack = core::tun::Netstack::create(io.get_executor(), device, 1500, handler, {}, core::systemClock(), 4);
  fuzz::check(stack.ok(), "the netstack opens");
  core::ByteView in(data, size);
  while (in.size() >= 2) {
    std::size_t n = std::min<std::size_t>(core::readU16(in, 0), in.size() - 2);
    (*stack)->input(in.subspan(2, n));
    in = in.subspan(2 + n);
  }
  // Flows end in both orders: some closed by their owner, the rest by stop.
  for (std::size_t i = 0; i < handler.flows.size(); i += 2) handler.flows[i]->close();
  (*stack)->stop();
  handler.flows.clear();
  stack->reset();
  io.poll();
  return 0;
}
