// The adapter entry point on the Wintun backend, against our stand-in
// wintun.dll: a program's TCP connection, written packet by packet into the
// adapter, reaches a loopback echo server through the netstack, routing and
// the direct outbound, and the answers come back out of the adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/outbound/freedom_outbound.hpp"
#include "core/tun/tun_entry.hpp"
#include "core/tun/win/wintun_adapter.hpp"
#include "fake_network_calls.hpp"
#include "loopback_echo.hpp"
#include "memory_packet_device.hpp"
#include "stub_control.hpp"
#include "tcp_peer.hpp"

namespace core::tun::win {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Carries packets between the test's TCP peer (which speaks to an in-memory
// mailbox) and the stand-in's rings, while the context runs.
asio::awaitable<void> shuttle(coretest::MemoryPacketDevice::State& box, Stub& stub, const bool& stop) {
  // box, stub and stop are held by reference across suspensions, so they must outlive this
  // coroutine. It ends on the first wake after stop is set, which needs the context to keep
  // running for a moment.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Large enough for the biggest packet the ring can carry, 65535 bytes.
  std::vector<BYTE> buffer(0x10000);
  while (!stop) {
    for (; !box.in.empty(); box.in.pop_front())
      stub.inject(box.in.front().data(), static_cast<DWORD>(box.in.front().size()));
    // take gives a negative number once the ring is empty, so each round moves out everything that
    // is waiting.
    for (int n; (n = stub.take(buffer.data(), static_cast<DWORD>(buffer.size()))) >= 0;)
      box.out.emplace_back(buffer.begin(), buffer.begin() + n);
    // The pause hands the thread back to the netstack and the echo server, which share this
    // context. Without it the loop would never let them run.
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

TEST(WintunCore, TcpFromAPacketInjectedIntoTheAdapterReachesALoopbackEchoServer) {
  asio::io_context io;
  coretest::EchoServer echo(io, asio::ip::make_address("127.0.0.1"));

  config::TunInbound settings;
  settings.tag = "tun-in";
  settings.name = "Velto VPN";
  settings.desc = "Velto VPN";
  settings.mtu = 1500;
  settings.gateway = {"172.19.0.1/30"};
  settings.autoSystemRoutingTable = {"0.0.0.0/0"};
  // With no rules, connections fall to the default tag, "direct", which must be a key in outbounds
  // below.
  auto router = routing::Router::create({}, "direct");
  ASSERT_TRUE(router.ok()) << router.error().text();
  FreedomOutbound direct{DialOptions{}};
  std::map<std::string, Outbound*> outbounds{{"direct", &direct}};
  std::atomic<std::uint64_t> uplink{0};
  std::atomic<std::uint64_t> downlink{0};
  std::vector<std::string> warnings;
  std::function<void(std::string_view)> warn = [&](std::string_view w) { warnings.emplace_back(w); };
  LiveConnections live;
  // The openAdapter lambda holds this by reference, so it is declared before the entry and
  // outlives it.
  const NetworkCalls calls = fakeCalls();
  auto entry = std::make_unique<TunEntry>(io, TunContext{.settings = settings,
                                                         .router = *router,
                                                         .outbounds = outbounds,
                                                         .uplink = &uplink,
                                                         .downlink = &downlink,
                                                         .warn = warn,
                                                         .live = live,
                                                         .openAdapter =
                                                             [&](asio::io_context& on, const AdapterSettings& s) {
                                                               return openWintunAdapter(on, s, L"wintun.dll", calls);
                                                             },
                                                         .clock = systemClock()});
  // open returns an error, if there is one, so false means success.
  ASSERT_FALSE(entry->open());
  entry->start();

  Stub stub;
  auto box = std::make_shared<coretest::MemoryPacketDevice::State>(io);
  bool stop = false;
  asio::co_spawn(io, shuttle(*box, stub, stop), asio::detached);
  Endpoint app;
  app.address = {172, 19, 0, 2};
  app.port = 40000;
  Endpoint server;
  // A loopback destination works because the packets are put straight into the ring, without the
  // system's routing.
  server.address = {127, 0, 0, 1};
  server.port = echo.port();
  coretest::TcpPeer peer(io, *box, app, server);
  ASSERT_TRUE(peer.connect(20s));
  std::string data;
  // At 1500 bytes a packet this takes at least 14 segments each way, and the numbered lines make a
  // lost or reordered one show in the comparison.
  for (int i = 0; data.size() < 20000; ++i) data += "line " + std::to_string(i) + "\n";
  peer.send(data);
  EXPECT_EQ(peer.receive(data.size(), 30s), data);
  peer.finish();
  peer.waitEnd(20s);
  EXPECT_TRUE(peer.finished());
  // The echo returns each byte, so both directions must count at least the payload.
  EXPECT_GE(uplink.load(), data.size());
  EXPECT_GE(downlink.load(), data.size());

  // The order matters: the shuttle is told to end, the entry stops, and the live connections are
  // closed. The context then runs for 200 ms so that their coroutines can finish before the entry
  // is destroyed. restart is needed because a context that has stopped would return from run_for
  // at once.
  stop = true;
  entry->stop();
  live.closeAll();
  io.restart();
  io.run_for(200ms);
  entry.reset();
  // The log also holds the calls made on opening, so the closing pair is searched for rather than
  // compared whole.
  EXPECT_NE(stub.calls().find("EndSession\nCloseAdapter Velto VPN\n"), std::string::npos);
}

}  // namespace
}  // namespace core::tun::win
