// The adapter entry point on an in-memory adapter, on the test's thread:
// programs' TCP and UDP go through routing to the outbounds and back, bad
// packets are counted, the flow limits hold and stop ends everything.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/config/config.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/outbound/freedom_outbound.hpp"
#include "core/tun/tun_entry.hpp"
#include "loopback_echo.hpp"
#include "manual_clock.hpp"
#include "memory_packet_device.hpp"
#include "tcp_peer.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Bytes;
using core::tun::Endpoint;
using coretest::MemoryPacketDevice;
using coretest::TcpPeer;

// The number is read from its highest byte down: 0xAC130002 gives 172, 19, 0, 2.
Endpoint v4(std::uint32_t a, std::uint16_t port) {
  Endpoint e;
  for (int i = 0; i < 4; ++i) e.address[i] = static_cast<std::uint8_t>(a >> (24 - 8 * i));
  e.port = port;
  return e;
}

// Only the last byte is set, for ::1; the others keep the Endpoint's initial value.
Endpoint loopback6(std::uint16_t port) {
  Endpoint e;
  e.v6 = true;
  e.address[15] = 1;
  e.port = port;
  return e;
}

const Endpoint kApp = v4(0xAC130002, 40000);  // 172.19.0.2, the program's address

// A UDP flow in memory: what the entry point sends is recorded; the test
// makes answers arrive from any peer.
class FakeDatagrams final : public core::Datagrams {
 public:
  explicit FakeDatagrams(asio::io_context& io) : changed_(io.get_executor()) {}
  asio::awaitable<void> send(const core::Target& to, core::ByteView payload) override {
    sent.push_back({to, Bytes(payload.begin(), payload.end())});
    co_return;
  }
  asio::awaitable<std::optional<core::Datagram>> receive() override {
    while (answers.empty() && !closed) co_await changed_.wait();
    // Closing wins over queued answers: once closed, the flow yields nothing more even if some are
    // left.
    if (closed) co_return std::nullopt;
    auto d = std::move(answers.front());
    answers.erase(answers.begin());
    co_return d;
  }
  // The flag is set before the signal, so a receive() woken by it finds the flow closed and ends.
  void close() override {
    closed = true;
    changed_.notify();
  }
  // The peer need not be one the program wrote to, which is what the full-cone test relies on.
  void answer(std::string host, std::uint16_t port, Bytes payload) {
    core::Datagram d;
    d.peer.host = std::move(host);
    d.peer.port = port;
    d.payload = std::move(payload);
    answers.push_back(std::move(d));
    changed_.notify();
  }

  std::vector<core::Datagram> sent;
  std::vector<core::Datagram> answers;
  bool closed = false;

 private:
  core::Signal changed_;
};

// Records what routing sent it; TCP is refused, UDP gets a FakeDatagrams.
class RecordingOutbound final : public core::Outbound {
 public:
  explicit RecordingOutbound(asio::io_context& io) : io_(io) {}
  // A null stream is this outbound's refusal. The first bytes are copied, so a test can compare
  // them after the dial is over.
  asio::awaitable<std::unique_ptr<core::Stream>> dial(const core::Target& target, core::ByteView first) override {
    dials.push_back({target, std::string(first.begin(), first.end())});
    co_return nullptr;
  }
  asio::awaitable<std::unique_ptr<core::Datagrams>> dialUdp(const core::Target& target,
                                                            const core::UdpSource& source) override {
    udpDials.push_back({target, source});
    auto flow = std::make_unique<FakeDatagrams>(io_);
    // Noted before the ownership passes to the caller. Tests may use the pointer only while the
    // entry point still holds the flow.
    flows.push_back(flow.get());
    co_return flow;
  }

  std::vector<std::pair<core::Target, std::string>> dials;
  std::vector<std::pair<core::Target, core::UdpSource>> udpDials;
  std::vector<FakeDatagrams*> flows;  // owned by the entry point

 private:
  asio::io_context& io_;
};

class TunEntryTest : public testing::Test {
 protected:
  TunEntryTest() {
    settings_.tag = "tun-in";
    settings_.name = "test";
    settings_.mtu = 1500;
    settings_.gateway = {"172.19.0.1/30"};
    settings_.sniffing = {.enabled = true, .http = true, .tls = true, .routeOnly = true};
  }

  // Rules first match wins; what no rule takes goes direct.
  // The manual clock only where a test moves time itself: lwIP's timers
  // (delayed ACKs among them) run on the same clock.
  void open(std::vector<core::routing::Rule> rules, std::size_t maxTcp = 64, std::size_t maxUdp = 64,
            bool manualTime = false) {
    auto router = core::routing::Router::create(rules, "direct");
    ASSERT_TRUE(router.ok()) << router.error().text();
    router_ = std::make_unique<core::routing::Router>(std::move(*router));
    // The tags that the rules' outboundTag can name; "direct" is also the router's default above.
    outbounds_ = {{"direct", &direct_}, {"block", &block_}, {"record", &record_}};
    entry_ = std::make_unique<core::tun::TunEntry>(
        io_, core::tun::TunContext{
                 .settings = settings_,
                 .router = *router_,
                 .outbounds = outbounds_,
                 .uplink = &uplink_,
                 .downlink = &downlink_,
                 .warn = warn_,
                 .live = live_,
                 .openAdapter = [this](asio::io_context&, const core::tun::AdapterSettings& s)
                     -> base::Result<std::unique_ptr<core::tun::PacketDevice>> {
                   // Kept so a test can check what the adapter was asked to be.
                   opened_ = s;
                   // The device belongs to the entry point, but its state is shared with the
                   // fixture, which injects packets and reads the written ones through `device_`.
                   return std::unique_ptr<core::tun::PacketDevice>(std::make_unique<MemoryPacketDevice>(device_));
                 },
                 .clock = manualTime ? static_cast<core::Clock&>(clock_) : core::systemClock(),
                 .sniffWait = 50ms,
                 .maxTcpFlows = maxTcp,
                 .maxUdpFlows = maxUdp,
             });
    // open() returns an error or nothing, so false is success; start() comes only after it.
    ASSERT_FALSE(entry_->open());
    entry_->start();
  }

  // The order matters: first everything is told to end, then the context runs so that pending
  // coroutines can finish while the entry point still exists, and only then is it destroyed. There
  // is nothing to do when a test has already reset it.
  ~TunEntryTest() override {
    if (entry_) {
      entry_->stop();
      live_.closeAll();
      // A context that ran out of work stays stopped, and run_for would return at once without
      // this.
      io_.restart();
      io_.run_for(100ms);
      entry_.reset();
    }
  }

  void spin() { coretest::spin(io_, 5ms); }

  // UDP packets written to the program at `to`.
  std::vector<core::tun::Packet> udpTo(const Endpoint& to) {
    // Reads the device's output without removing anything, so repeated calls find the same packets
    // again, unlike TcpPeer, which takes its own out.
    std::vector<core::tun::Packet> found;
    for (const Bytes& b : device_->out) {
      auto inspected = core::tun::inspect(b);
      if (auto* p = std::get_if<core::tun::Packet>(&inspected);
          p && p->protocol == core::tun::Protocol::udp && p->destination == to)
        found.push_back(*p);
    }
    return found;
  }

  // Declared first, destroyed last: everything below uses the context.
  asio::io_context io_;
  coretest::ManualClock clock_;
  std::shared_ptr<MemoryPacketDevice::State> device_ = std::make_shared<MemoryPacketDevice::State>(io_);
  core::config::TunInbound settings_;
  std::unique_ptr<core::routing::Router> router_;
  core::FreedomOutbound direct_{core::DialOptions{}};
  core::BlackholeOutbound block_;
  RecordingOutbound record_{io_};
  std::map<std::string, core::Outbound*> outbounds_;
  std::atomic<std::uint64_t> uplink_{0};
  std::atomic<std::uint64_t> downlink_{0};
  std::vector<std::string> warnings_;
  // Copies the text, so a warning can be checked after the call that gave it.
  std::function<void(std::string_view)> warn_ = [this](std::string_view w) { warnings_.emplace_back(w); };
  core::LiveConnections live_;
  std::optional<core::tun::AdapterSettings> opened_;
  // Declared last, so it is destroyed before the members it was built from.
  std::unique_ptr<core::tun::TunEntry> entry_;
};

TEST_F(TunEntryTest, TcpReachesALoopbackServerThroughFreedomBothFamilies) {
  // With no rules everything goes direct, so the Freedom outbound makes real connections to the
  // echo servers on loopback.
  open({});
  coretest::EchoServer server4(io_, asio::ip::make_address("127.0.0.1"));
  coretest::EchoServer server6(io_, asio::ip::make_address("::1"));
  Endpoint app6 = loopback6(41000);
  // The program's address becomes fdfe:dcba:9876::2 in place of ::1; the port 41000 stays.
  app6.address = {0xfd, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  struct Side {
    Endpoint app;
    Endpoint server;
  };
  for (const Side& side : {Side{kApp, v4(0x7F000001, server4.port())}, Side{app6, loopback6(server6.port())}}) {
    TcpPeer peer(io_, *device_, side.app, side.server);
    ASSERT_TRUE(peer.connect()) << side.server.host();
    // More than the netstack's window and the peer's, so flow control
    // has to work both ways.
    std::string data;
    // The lines are numbered, so a lost, repeated or swapped piece changes the text and the
    // comparison fails.
    for (int i = 0; data.size() < 300 * 1024; ++i) data += "line " + std::to_string(i) + "\n";
    // Only what the window allows leaves now; the rest is sent from within receive(), which keeps
    // flushing while it waits.
    peer.send(data);
    EXPECT_EQ(peer.receive(data.size()), data) << side.server.host();
    peer.finish();
    peer.waitEnd();
    EXPECT_TRUE(peer.finished()) << "the server's end reaches the program";
  }
  // Both families add up: two transfers of at least 300 KiB in each direction make 600 KiB.
  EXPECT_GE(uplink_.load(), 600u * 1024);
  EXPECT_GE(downlink_.load(), 600u * 1024);
  ASSERT_TRUE(opened_);
  EXPECT_EQ(opened_->gateway, settings_.gateway);
}

TEST_F(TunEntryTest, SniffedNameRoutesButTheDestinationStays) {
  open({{.domain = {"full:listed.test"}, .outboundTag = "record"}});
  const Endpoint site = v4(0x0A010203, 80);  // 10.1.2.3
  const std::string request = "GET / HTTP/1.1\r\nHost: listed.test\r\n\r\n";
  TcpPeer peer(io_, *device_, kApp, site);
  ASSERT_TRUE(peer.connect());
  peer.send(request);
  // The outbound refuses the dial, so the wait ends with a reset and not with an orderly end.
  peer.waitEnd();
  ASSERT_EQ(record_.dials.size(), 1u);
  EXPECT_EQ(record_.dials[0].first.host, "10.1.2.3");
  EXPECT_EQ(record_.dials[0].first.port, 80);
  EXPECT_EQ(record_.dials[0].second, request) << "the first bytes go with the dial";
  EXPECT_TRUE(peer.reset()) << "a refused connection is reset";
}

TEST_F(TunEntryTest, UdpIsFullConeAndIdleFlowsEnd) {
  // The first matching rule wins, so the one for port 443 must stand before the one that takes all
  // UDP. Time is manual because the idle limit is reached below by moving the clock.
  open({{.port = "443", .network = "udp", .outboundTag = "block"}, {.network = "udp", .outboundTag = "record"}}, 64, 64,
       true);
  const Endpoint dns = v4(0x01010101, 53);
  const Endpoint game = v4(0x0A000009, 5000);
  // Two destinations from one source address and port: the first datagram opens the flow, the
  // second joins it.
  device_->inject(core::tun::udpPacket(kApp, dns, Bytes{'q'}));
  device_->inject(core::tun::udpPacket(kApp, game, Bytes{'g'}));
  spin();
  ASSERT_EQ(record_.udpDials.size(), 1u) << "one flow per source";
  // The dial carries the destination of the datagram that opened the flow; later ones bring their
  // own with each send.
  EXPECT_EQ(record_.udpDials[0].first.host, "1.1.1.1");
  EXPECT_EQ(record_.udpDials[0].second.host, "172.19.0.2");
  EXPECT_EQ(record_.udpDials[0].second.port, 40000);
  FakeDatagrams& flow = *record_.flows[0];
  ASSERT_EQ(flow.sent.size(), 2u);
  EXPECT_EQ(flow.sent[1].peer.host, "10.0.0.9") << "each datagram keeps its own destination";

  // An answer from a peer the program never wrote to still reaches it.
  flow.answer("10.0.0.10", 6000, Bytes{'a', 'b'});
  flow.answer("10.0.0.10", 6000, Bytes(2000, 'x'));  // larger than one packet: lost
  spin();
  auto answers = udpTo(kApp);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].source, v4(0x0A00000A, 6000));
  EXPECT_EQ(Bytes(answers[0].payload.begin(), answers[0].payload.end()), (Bytes{'a', 'b'}));
  // The 2000-byte answer exceeds the adapter's MTU of 1500 and is counted here, while the small
  // one got through.
  EXPECT_EQ(entry_->udp()->counters().lost, 1u);

  // Blocked QUIC never dials; the flow stays and drops what follows.
  Endpoint quicApp = kApp;
  // Another source port makes another flow, so the blocking rule is tried afresh and not skipped
  // in favour of the flow already open.
  quicApp.port = 40001;
  device_->inject(core::tun::udpPacket(quicApp, v4(0x0A000001, 443), Bytes{'h'}));
  device_->inject(core::tun::udpPacket(quicApp, v4(0x0A000001, 443), Bytes{'h'}));
  spin();
  EXPECT_EQ(record_.udpDials.size(), 1u);
  // The flow of port 40000 and the blocked one of port 40001; the second blocked datagram did not
  // add a third.
  EXPECT_EQ(entry_->udp()->size(), 2u);

  // Ten seconds past the idle limit, so both flows are due; the spin after it lets their ends run.
  clock_.advance(core::tun::UdpFlows::kIdle + 10s, io_);
  spin();
  EXPECT_EQ(entry_->udp()->size(), 0u);
}

TEST_F(TunEntryTest, MalformedPacketsAreCountedAndTheStackGoesOn) {
  open({});
  Bytes good = core::tun::udpPacket(kApp, v4(0x0A000009, 5000), Bytes{'x'});
  Bytes badSum = good;
  // The last byte is the payload 'x'. Changing it without renewing the checksum leaves a
  // well-formed packet whose sum no longer fits.
  badSum.back() ^= 0xFF;
  // The good packet has 29 bytes: 20 of IP header, 8 of UDP and 1 of payload, so 24 cut it inside
  // the UDP header. Sixty bytes of 0x60 read as IPv6 with a stated payload of 0x6060, or 24672
  // bytes, far more than there are.
  std::vector<Bytes> bad = {{},     {0x45},          Bytes(good.begin(), good.begin() + 24),
                            badSum, Bytes(60, 0x60), Bytes(1, 0xFF)};
  for (auto& b : bad) device_->inject(b);
  spin();
  std::uint64_t dropped = 0;
  // The drops are counted in several places; the sum shows that each bad packet was counted once,
  // whatever the reason.
  for (auto n : entry_->netstack()->counters().dropped) dropped += n;
  EXPECT_EQ(dropped, bad.size());
  // A TCP connection still works afterwards.
  coretest::EchoServer server(io_, asio::ip::make_address("127.0.0.1"));
  TcpPeer peer(io_, *device_, kApp, v4(0x7F000001, server.port()));
  ASSERT_TRUE(peer.connect());
  peer.send("ping");
  EXPECT_EQ(peer.receive(4), "ping");
}

TEST_F(TunEntryTest, FlowLimitsRefuseNewFlowsOnly) {
  // At most two TCP flows and one UDP flow, so the third connection and the second UDP source go
  // over.
  open({{.network = "udp", .outboundTag = "record"}}, 2, 1);
  coretest::EchoServer server(io_, asio::ip::make_address("127.0.0.1"));
  std::vector<std::unique_ptr<TcpPeer>> peers;
  for (std::uint16_t i = 0; i < 3; ++i) {
    Endpoint app = kApp;
    // Different source ports make these separate connections to the same server.
    app.port = static_cast<std::uint16_t>(42000 + i);
    peers.push_back(std::make_unique<TcpPeer>(io_, *device_, app, v4(0x7F000001, server.port())));
  }
  ASSERT_TRUE(peers[0]->connect());
  ASSERT_TRUE(peers[1]->connect());
  EXPECT_FALSE(peers[2]->connect());
  EXPECT_TRUE(peers[2]->reset()) << "a SYN over the limit is answered with RST";
  EXPECT_EQ(entry_->netstack()->counters().tcpRefused, 1u);
  peers[1]->send("still");
  EXPECT_EQ(peers[1]->receive(5), "still") << "open flows go on at the limit";

  Endpoint other = kApp;
  other.port = 43000;
  device_->inject(core::tun::udpPacket(kApp, v4(0x0A000009, 5000), Bytes{'1'}));
  device_->inject(core::tun::udpPacket(other, v4(0x0A000009, 5000), Bytes{'2'}));
  // Sent twice to tell the counter from the warnings: each refused datagram is counted, but the
  // limit is reported once.
  device_->inject(core::tun::udpPacket(other, v4(0x0A000009, 5000), Bytes{'3'}));
  spin();
  EXPECT_EQ(entry_->udp()->size(), 1u);
  EXPECT_EQ(entry_->udp()->counters().refused, 2u);
  int limitWarnings = 0;
  // The comparison adds 1 for each warning that contains the text. Three refusals, one TCP and two
  // UDP, should leave two such warnings.
  for (const auto& w : warnings_) limitWarnings += w.find("адаптер: открыто") != std::string::npos;
  EXPECT_EQ(limitWarnings, 2) << "one warning per limit and episode";
}

TEST_F(TunEntryTest, ANetworkChangeReachesTheAdapterAndEndsUdpFlowsUntilTheNextDatagram) {
  open({{.network = "udp", .outboundTag = "record"}});
  device_->inject(core::tun::udpPacket(kApp, v4(0x0A000009, 5000), Bytes{'a'}));
  spin();
  ASSERT_EQ(record_.flows.size(), 1u);

  entry_->networkChanged();
  // Checked before the context runs again, so the flow must be closed within networkChanged()
  // itself; the entry point owns it and may free it later.
  EXPECT_TRUE(record_.flows[0]->closed);
  EXPECT_EQ(device_->networkChanges, 1);
  // The same source as before: with its old flow ended, this datagram has to dial a new one.
  device_->inject(core::tun::udpPacket(kApp, v4(0x0A000009, 5000), Bytes{'b'}));
  spin();
  ASSERT_EQ(record_.flows.size(), 2u);
  // Only the new datagram is on the new flow; 'a' is not sent again.
  ASSERT_EQ(record_.flows[1]->sent.size(), 1u);
  EXPECT_EQ(record_.flows[1]->sent[0].payload, Bytes{'b'});
}

TEST_F(TunEntryTest, StopEndsLiveFlowsAndRemovesTheAdapter) {
  open({{.network = "udp", .outboundTag = "record"}});
  coretest::EchoServer server(io_, asio::ip::make_address("127.0.0.1"));
  TcpPeer peer(io_, *device_, kApp, v4(0x7F000001, server.port()));
  ASSERT_TRUE(peer.connect());
  peer.send("x");
  ASSERT_EQ(peer.receive(1), "x");
  device_->inject(core::tun::udpPacket(kApp, v4(0x0A000009, 5000), Bytes{'u'}));
  spin();
  ASSERT_EQ(record_.flows.size(), 1u);
  // Noted now because the checks after stop() look at the flow directly.
  FakeDatagrams* flow = record_.flows[0];

  entry_->stop();
  live_.closeAll();
  // Nothing has run since stop(), so the flow and the adapter must be closed by the call itself
  // and not by a later task.
  EXPECT_TRUE(flow->closed);
  EXPECT_TRUE(device_->closed);
  io_.restart();
  // TCP flows need the context to run before they are gone, so their count is checked only after
  // this.
  io_.run_for(100ms);
  EXPECT_EQ(entry_->netstack()->tcpFlows(), 0u);
  // Destroys the entry point within the test, so the fixture's own shutdown is skipped.
  entry_.reset();
}

}  // namespace
