// UDP through the VLESS outbound, all on loopback: against Debian's v2ray
// (UDP on a VLESS connection of its own, over TLS with and without
// WebSocket, and UDP sub-connections of Mux.Cool) with a UDP echo server as
// the destination, and against our own small XUDP server for what v2ray
// does not do (global ids, per-packet addresses, the UDP pool, port 443).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "core/outbound/vless_outbound.hpp"
#include "core/transport/dialer.hpp"
#include "core/transport/mux_global_id.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"
#include "support/xudp_server.hpp"

// GCC 12 sees Asio's recycling frame allocator and the frame's own delete in
// some inlined coroutine lambdas below and takes them for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using namespace testing_support;
using core::Bytes;

constexpr const char* kUuid = "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6";

// A UDP server on 127.0.0.1 on a thread of its own that sends every datagram
// back to its sender.
class UdpEcho {
 public:
  UdpEcho() : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), buf_(65536) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~UdpEcho() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buf_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      socket_.send_to(asio::buffer(buf_.data(), n), from_, 0, ec);
      receive();
    });
  }
  asio::io_context io_;
  udp::socket socket_;
  std::vector<std::uint8_t> buf_;
  udp::endpoint from_;
  std::thread thread_;
};

core::config::Vless settings(std::uint16_t port, bool tls, bool ws, bool mux) {
  core::config::Vless v;
  v.address = "127.0.0.1";
  v.port = port;
  v.id = core::vless::parseUserId(kUuid).value();
  if (tls) v.stream.tls = core::config::Tls{std::string(kTestServerName), {"http/1.1"}, "chrome"};
  if (ws) v.stream.ws = core::config::WebSocket{"/vless", std::string(kTestServerName)};
  v.mux.enabled = mux;
  return v;
}

std::unique_ptr<core::VlessOutbound> outbound(const core::config::Vless& v) {
  auto dialer = core::transport::composeDialer(v.stream, v.address, core::DialOptions{});
  EXPECT_TRUE(dialer.ok()) << dialer.error().text();
  if (!dialer) return nullptr;
  return std::make_unique<core::VlessOutbound>(v, std::move(*dialer), core::systemClock());
}

void run(asio::io_context& io, asio::awaitable<void> task) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
    io.stop();
  });
  io.run_for(30s);
  ASSERT_TRUE(done) << "the test did not finish";
  if (failure) std::rethrow_exception(failure);
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

asio::awaitable<std::unique_ptr<core::Datagrams>> dialUdp(core::Outbound& out, core::Target target,
                                                          core::UdpSource source) {
  co_return co_await out.dialUdp(target, source);
}

asio::awaitable<void> send(core::Datagrams& flow, core::Target to, Bytes payload) { co_await flow.send(to, payload); }

// Sends one datagram and waits for the one that comes back.
asio::awaitable<core::Datagram> exchange(core::Datagrams& flow, core::Target to, Bytes payload) {
  co_await send(flow, to, payload);
  auto back = co_await flow.receive();
  if (!back) throw std::runtime_error("the flow ended without an answer");
  co_return std::move(*back);
}

struct Variant {
  V2rayTransport transport;
  bool mux;
};

class UdpThroughV2ray : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!V2rayServer::installed()) GTEST_SKIP() << V2rayServer::kMissing;
    ASSERT_TRUE(trustedTestPki().ok()) << trustedTestPki().error().text();
    server_ = std::make_unique<V2rayServer>(dir_.path(), trustedTestPki().value(),
                                            V2rayOptions{.transport = GetParam().transport});
    auto err = server_->start();
    ASSERT_FALSE(err) << err->text();
  }
  void TearDown() override {
    if (HasFailure() && server_) std::cerr << "v2ray:\n" << server_->log() << "\n";
  }

  TempDir dir_;
  std::unique_ptr<V2rayServer> server_;
};

// Datagrams of several sizes up to the largest the framing takes come back
// whole and in order, from the destination; over mux the XUDP extras (global
// id, per-packet addresses) are sent and v2ray carries the datagrams all the
// same, and a TCP sub-connection opened after them still works.
TEST_P(UdpThroughV2ray, EchoComesBackWhole) {
  UdpEcho echo;
  asio::io_context io;
  auto v = settings(server_->port(), true, GetParam().transport == V2rayTransport::WebSocket, GetParam().mux);
  auto out = outbound(v);
  ASSERT_TRUE(out);
  const core::Target target{"127.0.0.1", echo.port()};
  const core::UdpSource source{"172.19.0.2", 40000};
  const std::vector<std::size_t> sizes = {1, 512, 1400, 2000};
  run(io, [&]() -> asio::awaitable<void> {
    auto flow = co_await dialUdp(*out, target, source);
    if (!flow) throw std::runtime_error("no flow");
    std::uint8_t seed = 1;
    for (std::size_t size : sizes) {
      const Bytes sent = pattern(size, seed);
      auto back = co_await exchange(*flow, target, sent);
      EXPECT_EQ(back.payload, sent) << size << " bytes came back changed, as " << back.payload.size();
      EXPECT_EQ(back.peer.host, "127.0.0.1");
      EXPECT_EQ(back.peer.port, echo.port());
      ++seed;
    }
    flow->close();
    if (GetParam().mux) {
      // The TCP side of the same mux connection, to the v2ray server's own
      // port: the connection is accepted, so the frames before it were read
      // as v2ray expects.
      const core::Target tcp{"127.0.0.1", server_->port()};
      const Bytes nothing;
      auto stream = co_await out->dial(tcp, nothing);
      if (!stream) throw std::runtime_error("no TCP sub-connection");
      stream->close();
    }
  }());
  out->closeIdle();
  EXPECT_TRUE(server_->logShows("accepted udp:127.0.0.1:" + std::to_string(echo.port())))
      << "v2ray did not carry the flow";
}

INSTANTIATE_TEST_SUITE_P(Transports, UdpThroughV2ray,
                         ::testing::Values(Variant{V2rayTransport::Tcp, false},
                                           Variant{V2rayTransport::WebSocket, false},
                                           Variant{V2rayTransport::Tcp, true},
                                           Variant{V2rayTransport::WebSocket, true}),
                         [](const auto& info) {
                           return std::string(info.param.transport == V2rayTransport::WebSocket ? "WebSocket" : "Tcp") +
                                  (info.param.mux ? "Mux" : "");
                         });

std::array<std::uint8_t, 16> rawId() { return core::vless::parseUserId(kUuid).value(); }

// The XUDP extras against our own server: one flow reaches any peer and each
// answer names its sender; the global id is the source's, the same for the
// same source and another for another.
TEST(Xudp, PerPacketAddressesAndGlobalIds) {
  XudpServer server(rawId());
  asio::io_context io;
  auto out = outbound(settings(server.port(), false, false, true));
  ASSERT_TRUE(out);
  const core::UdpSource source{"172.19.0.2", 40000};
  const core::UdpSource other{"172.19.0.2", 40001};
  const std::vector<core::Target> peers = {{"198.51.100.1", 1000}, {"2001:db8::1", 2000}};
  const core::Target dns{"192.0.2.53", 53};
  const Bytes payload = pattern(100, 9);
  run(io, [&]() -> asio::awaitable<void> {
    auto flow = co_await dialUdp(*out, dns, source);
    for (const core::Target& to : peers) {
      auto back = co_await exchange(*flow, to, payload);
      EXPECT_EQ(back.peer.host, to.host);
      EXPECT_EQ(back.peer.port, to.port);
      EXPECT_EQ(back.payload, payload);
    }
    auto again = co_await dialUdp(*out, dns, source);
    auto third = co_await dialUdp(*out, dns, other);
    co_await exchange(*third, dns, payload);
  }());
  auto opened = server.udpOpened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].host, "192.0.2.53");
  EXPECT_EQ(opened[0].port, 53);
  EXPECT_EQ(opened[0].globalId, core::mux::globalIdOf(source));
  EXPECT_EQ(opened[1].globalId, opened[0].globalId) << "the same source keeps its id";
  ASSERT_TRUE(opened[2].globalId);
  EXPECT_NE(opened[2].globalId, opened[0].globalId);
  EXPECT_EQ(server.sentTo(), (std::vector<std::string>{"198.51.100.1:1000", "2001:db8::1:2000", "192.0.2.53:53"}));
  EXPECT_EQ(server.connections(), 1) << "all on one mux connection";
}

// xudpConcurrency gives UDP a pool of its own; UDP to port 443 is refused,
// or with "skip" goes on a VLESS connection of its own.
TEST(Xudp, UdpPoolAndPort443) {
  XudpServer server(rawId());
  asio::io_context io;
  auto v = settings(server.port(), false, false, true);
  v.mux.xudpConcurrency = 1;
  v.mux.xudpProxyUDP443 = "reject";
  auto out = outbound(v);
  ASSERT_TRUE(out);
  const core::UdpSource source{"172.19.0.2", 40000};
  const core::Target first{"192.0.2.1", 53};
  const core::Target second{"192.0.2.2", 53};
  const core::Target quicTarget{"192.0.2.3", 443};
  const Bytes payload = pattern(1200, 3);
  run(io, [&]() -> asio::awaitable<void> {
    auto a = co_await dialUdp(*out, first, source);
    auto b = co_await dialUdp(*out, second, source);
    co_await exchange(*a, first, payload);
    co_await exchange(*b, second, payload);
    bool refused = false;
    try {
      co_await dialUdp(*out, quicTarget, source);
    } catch (const boost::system::system_error&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "UDP to 443 was not refused";
  }());
  EXPECT_EQ(server.connections(), 2) << "concurrency 1 for UDP: one connection per flow";
  EXPECT_EQ(server.udpOpened().size(), 2u);

  asio::io_context io2;
  v.mux.xudpProxyUDP443 = "skip";
  auto skipping = outbound(v);
  run(io2, [&]() -> asio::awaitable<void> {
    auto quic = co_await dialUdp(*skipping, quicTarget, source);
    auto back = co_await exchange(*quic, quicTarget, payload);
    EXPECT_EQ(back.payload, payload);
  }());
  EXPECT_EQ(server.udpConnections(), 1) << "port 443 on a VLESS UDP connection of its own";
}

}  // namespace
