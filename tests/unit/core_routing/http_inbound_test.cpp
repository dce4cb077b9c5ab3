// The HTTP entry point on loopback, with an origin the test plays itself, so
// that it can answer early, stall or count what the entry point holds. Time
// limits are shortened to milliseconds; every wait of the test is bounded.
#include "core/inbound/http_inbound.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "client_hello.hpp"
#include "core/net/tcp_stream.hpp"

// Arrays of 16 KiB and more that are alive now, and how many were ever made:
// the read buffers of the entry point are such arrays.
namespace {
std::atomic<long> liveBigArrays{0};
std::atomic<long> bigArraysEver{0};
constexpr std::size_t kBig = 16 * 1024;
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new[](std::size_t size) {
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = size;
  if (size >= kBig) {
    ++liveBigArrays;
    ++bigArraysEver;
  }
  return p + kHeader;
}
void operator delete[](void* q) noexcept {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  if (*reinterpret_cast<std::size_t*>(p) >= kBig) --liveBigArrays;
  std::free(p);
}
void operator delete[](void* q, std::size_t) noexcept { operator delete[](q); }

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connects every dial to the test's origin, whatever the target.
class OriginOutbound final : public core::Outbound {
 public:
  explicit OriginOutbound(std::uint16_t port) : port_(port) {}
  asio::awaitable<std::unique_ptr<core::Stream>> dial(const core::Target&, core::ByteView first) override {
    tcp::socket s(co_await asio::this_coro::executor);
    co_await s.async_connect({asio::ip::address_v4::loopback(), port_}, asio::use_awaitable);
    auto stream = std::make_unique<core::TcpStream>(std::move(s));
    if (!first.empty()) co_await stream->write(core::bufferOf(first));
    co_return stream;
  }

 private:
  std::uint16_t port_;
};

core::routing::Router everythingTo(const std::string& tag) {
  return std::move(*core::routing::Router::create({{.outboundTag = tag}}, tag));
}

// What came from a socket within a time limit.
struct Received {
  std::string bytes;
  bool ended = false;  // the peer closed or reset the connection
};

// Reads until `enough` says so, the stream ends, or `limit` passes.
Received readFor(tcp::socket& s, std::chrono::milliseconds limit,
                 const std::function<bool(const std::string&)>& enough) {
  Received r;
  s.non_blocking(true);
  auto end = Clock::now() + limit;
  while (Clock::now() < end && !enough(r.bytes)) {
    char buf[4096];
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (ec) {
      r.ended = true;
      break;
    }
    r.bytes.append(buf, n);
  }
  return r;
}

bool hasHeadEnd(const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }
auto hasText(std::string what) {
  return [what](const std::string& s) { return s.find(what) != std::string::npos; };
}
bool never(const std::string&) { return false; }

void send(tcp::socket& s, std::string_view bytes) {
  s.non_blocking(false);
  asio::write(s, asio::buffer(bytes));
}

class HttpInbound : public testing::Test {
 protected:
  HttpInbound()
      : origin_(testIo_, {asio::ip::address_v4::loopback(), 0}),
        outbound_(origin_.local_endpoint().port()),
        router_(everythingTo("up")),
        acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    settings_.tag = "in";
    settings_.listen = "127.0.0.1";
    ctx_.limits.requestIdle = 5s;
    ctx_.limits.headTime = 5s;
    ctx_.limits.transferIdle = 5s;
  }

  ~HttpInbound() override {
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      live_.closeAll();
    });
    work_.reset();
    if (thread_.joinable()) {
      if (finished_.wait_for(5s) != std::future_status::ready) io_.stop();
      thread_.join();
    }
  }

  void start() {
    asio::co_spawn(io_, accept(), asio::detached);
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    thread_ = std::thread([this, done] {
      io_.run();
      done->set_value();
    });
  }

  tcp::socket connectClient() {
    tcp::socket s(testIo_);
    s.connect({asio::ip::address_v4::loopback(), acceptor_.local_endpoint().port()});
    return s;
  }

  // The next connection the entry point makes to the origin.
  tcp::socket acceptOrigin() {
    tcp::socket s(testIo_);
    origin_.accept(s);
    return s;
  }

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, core::http::serveClient(std::move(s), ctx_), asio::detached);
    }
  }

  asio::io_context testIo_;
  tcp::acceptor origin_;
  OriginOutbound outbound_;
  core::config::HttpInbound settings_;
  core::routing::Router router_;
  std::map<std::string, core::Outbound*> outbounds_{{"up", &outbound_}};
  std::function<void(std::string_view)> warn_;
  core::LiveConnections live_;
  core::http::InboundContext ctx_{settings_, router_, outbounds_, nullptr, nullptr, warn_, live_};

  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  std::future<void> finished_;
};

constexpr std::string_view kGet = "GET http://a.test/x HTTP/1.1\r\nHost: a.test\r\n\r\n";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST_F(HttpInbound, TooManyHeaderFieldsAre431) {
  start();
  auto client = connectClient();
  std::string head = "GET http://a.test/ HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  send(client, head + "\r\n");
  auto r = readFor(client, 5s, never);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 431 ")) << r.bytes;
}

TEST_F(HttpInbound, HeadTricklingInIsCutAtTheHeadTime) {
  ctx_.limits.headTime = 300ms;
  start();
  auto client = connectClient();
  bool ended = false;
  // A byte every 50 ms for up to 3 s: the head time ends it long before.
  std::string head = "GET http://a.test/ HTTP/1.1\r\nX-Slow: " + std::string(60, 'a');
  for (char c : head) {
    boost::system::error_code ec;
    client.non_blocking(false);
    asio::write(client, asio::buffer(&c, 1), ec);
    auto r = readFor(client, 50ms, never);
    if (ec || r.ended) {
      ended = true;
      break;
    }
  }
  EXPECT_TRUE(ended);
}

TEST_F(HttpInbound, KeptConnectionMayWaitLongerThanTheHeadTimeButNotForever) {
  ctx_.limits.headTime = 100ms;
  ctx_.limits.requestIdle = 800ms;
  start();
  auto client = connectClient();
  for (int i = 0; i < 2; ++i) {
    send(client, kGet);
    auto origin = acceptOrigin();
    EXPECT_TRUE(hasHeadEnd(readFor(origin, 5s, hasHeadEnd).bytes));
    send(origin, kOk);
    auto r = readFor(client, 5s, hasText("ok"));
    ASSERT_FALSE(r.ended) << i;
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << r.bytes;
    std::this_thread::sleep_for(300ms);  // idle beyond the head time
  }
  EXPECT_TRUE(readFor(client, 5s, never).ended);  // and closed after the idle time
}

TEST_F(HttpInbound, SlowUploadThatKeepsMovingIsNotCut) {
  ctx_.limits.headTime = 200ms;
  ctx_.limits.transferIdle = 600ms;
  start();
  auto client = connectClient();
  send(client, "POST http://a.test/up HTTP/1.1\r\nHost: a.test\r\nContent-Length: 12\r\n\r\n");
  auto origin = acceptOrigin();
  // Twelve bytes, 100 ms apart: more than either limit in all.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    send(client, "b");
  }
  auto up = readFor(origin, 5s, hasText(std::string(12, 'b')));
  EXPECT_TRUE(up.bytes.ends_with("\r\n\r\n" + std::string(12, 'b'))) << up.bytes;
  send(origin, kOk);
  auto r = readFor(client, 5s, hasText("ok"));
  EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << r.bytes;
}

TEST_F(HttpInbound, StalledUploadEndsAfterTheIdleTime) {
  ctx_.limits.transferIdle = 200ms;
  start();
  auto client = connectClient();
  send(client, "POST http://a.test/up HTTP/1.1\r\nHost: a.test\r\nContent-Length: 10\r\n\r\nbbbbb");
  auto origin = acceptOrigin();
  EXPECT_TRUE(readFor(client, 5s, never).ended);
  EXPECT_TRUE(readFor(origin, 5s, never).ended);
}

// The client waits for 100 Continue before its body; the server sends it at
// once, and the entry point must pass it on while the body has not come.
TEST_F(HttpInbound, ContinueReachesTheClientBeforeTheBody) {
  start();
  auto client = connectClient();
  send(client, "PUT http://a.test/f HTTP/1.1\r\nHost: a.test\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto origin = acceptOrigin();
  auto head = readFor(origin, 5s, hasHeadEnd);
  EXPECT_NE(head.bytes.find("\r\nExpect: 100-continue\r\n"), std::string::npos) << head.bytes;
  send(origin, "HTTP/1.1 100 Continue\r\n\r\n");
  auto interim = readFor(client, 2s, hasHeadEnd);
  ASSERT_EQ(interim.bytes, "HTTP/1.1 100 Continue\r\n\r\n");
  send(client, "data");
  EXPECT_EQ(readFor(origin, 5s, hasText("data")).bytes, "data");
  send(origin, kOk);
  EXPECT_TRUE(readFor(client, 5s, hasText("ok")).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  // The connection carries the next request.
  send(client, kGet);
  auto next = acceptOrigin();
  EXPECT_TRUE(readFor(next, 5s, hasHeadEnd).bytes.starts_with("GET /x HTTP/1.1\r\n"));
}

// A server that refuses the body at once: the client gets the answer, and
// since it may or may not send the body now, its connection ends there.
TEST_F(HttpInbound, FinalAnswerBeforeTheBodyEndsTheConnection) {
  start();
  auto client = connectClient();
  send(client, "PUT http://a.test/f HTTP/1.1\r\nHost: a.test\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto origin = acceptOrigin();
  readFor(origin, 5s, hasHeadEnd);
  send(origin, "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n");
  auto r = readFor(client, 5s, never);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.bytes, "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpInbound, HopByHopFieldsStayOnTheirHop) {
  start();
  auto client = connectClient();
  send(client,
       "GET http://a.test/ HTTP/1.1\r\nKeep-Alive: timeout=9\r\nProxy-Connection: keep-alive\r\nTE: trailers\r\n"
       "Connection: X-Hop\r\nX-Hop: 1\r\nAccept: */*\r\n\r\n");
  auto origin = acceptOrigin();
  EXPECT_EQ(readFor(origin, 5s, hasHeadEnd).bytes, "GET / HTTP/1.1\r\nHost: a.test\r\nAccept: */*\r\n\r\n");
  send(origin,
       "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nConnection: keep-alive, X-Server-Hop\r\n"
       "X-Server-Hop: 1\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(readFor(client, 5s, hasText("ok")).bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(HttpInbound, ConnectionsOverTheCapAreRefusedAtOnce) {
  ctx_.limits.maxClients = 2;
  start();
  auto first = connectClient();
  auto second = connectClient();
  // Both are being served before the third comes.
  send(first, kGet);
  auto origin = acceptOrigin();
  send(second, "G");
  std::this_thread::sleep_for(100ms);
  auto third = connectClient();
  auto refused = readFor(third, 5s, never);
  EXPECT_TRUE(refused.ended);
  EXPECT_TRUE(refused.bytes.starts_with("HTTP/1.1 503 ")) << refused.bytes;
  // A place that frees up is taken again.
  second.close();
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    std::this_thread::sleep_for(20ms);
    auto next = connectClient();
    send(next, "G");
    served = !readFor(next, 100ms, never).ended;
  }
  EXPECT_TRUE(served);
}

TEST_F(HttpInbound, IdleConnectionsHoldNoReadBuffers) {
  start();
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(connectClient());
    if (i % 2 == 1) continue;  // the odd ones never send a byte
    send(clients.back(), kGet);
    auto origin = acceptOrigin();
    readFor(origin, 5s, hasHeadEnd);
    send(origin, kOk);
    ASSERT_TRUE(readFor(clients.back(), 5s, hasText("ok")).bytes.ends_with("ok"));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(bigArraysEver.load(), 0);
  EXPECT_EQ(liveBigArrays.load(), 0);
}

}  // namespace

namespace {

// A server that speaks first gets its tunnel once the sniffing wait is over,
// though the client sends nothing.
TEST_F(HttpInbound, SniffingWaitsOnlyItsTimeForSilentClients) {
  settings_.sniffing = {.enabled = true, .http = true, .tls = true, .routeOnly = true};
  ctx_.limits.sniffWait = 50ms;
  start();
  auto client = connectClient();
  send(client, "CONNECT mail.test:25 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readFor(client, 5s, hasHeadEnd).bytes, "HTTP/1.1 200 Connection established\r\n\r\n");
  auto origin = acceptOrigin();
  send(origin, "220 ready\r\n");
  EXPECT_EQ(readFor(client, 5s, hasText("\r\n")).bytes, "220 ready\r\n");
}

// Only tunnels to listed names reach the origin; the rest find no outbound.
// A greeting that hides its name behind an encrypted client hello counts as
// listed.
TEST_F(HttpInbound, TunnelsAreRoutedByEitherNameAndHiddenNames) {
  settings_.sniffing = {.enabled = true, .http = true, .tls = true, .routeOnly = true};
  router_ =
      std::move(*core::routing::Router::create({{.domain = {"domain:listed.test"}, .outboundTag = "up"}}, "none"));
  start();
  struct Case {
    std::string target;
    std::string greeting;
    bool reachesOrigin;
  };
  const std::vector<Case> cases = {
      {"listed.test.:443", test_tls::browserHello("other.test"), true},
      {"203.0.113.7:443", test_tls::browserHello("WWW.Listed.Test"), true},
      {"203.0.113.7:443", test_tls::encryptedHello("public.test"), true},
      {"other.test:443", test_tls::encryptedHello("public.test"), false},
      {"203.0.113.7:443", test_tls::browserHello("other.test"), false},
  };
  for (const Case& c : cases) {
    auto client = connectClient();
    send(client, "CONNECT " + c.target + " HTTP/1.1\r\nHost: listed.test\r\n\r\n" + c.greeting);
    // An open tunnel stays quiet; one without an outbound ends at once.
    auto r = readFor(client, 500ms, never);
    EXPECT_NE(r.ended, c.reachesOrigin) << c.target;
    if (!c.reachesOrigin) continue;
    auto origin = acceptOrigin();
    EXPECT_EQ(readFor(origin, 5s, [&](const std::string& s) { return s.size() >= c.greeting.size(); }).bytes,
              c.greeting);
  }
}

}  // namespace
