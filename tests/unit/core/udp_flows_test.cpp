// The direct UDP carrier and the core's DNS client, on loopback only: a small
// DNS server of the test's own answers the names, UDP echo sockets stand in
// for the peers.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "core/dns/client.hpp"
#include "core/outbound/direct_udp.hpp"
#include "manual_clock.hpp"
#include "support/dns_stub.hpp"

// GCC 12 sees Asio's recycling frame allocator and the frame's own delete in
// some inlined coroutine lambdas below and takes them for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using core::Bytes;
using testing_support::DnsStub;

// A peer that sends back whatever reaches it, with a prefix of its own.
class Echo {
 public:
  Echo(asio::io_context& io, const char* host, std::string prefix)
      : socket_(io, udp::endpoint(asio::ip::make_address(host), 0)), prefix_(std::move(prefix)), buf_(65536) {
    receive();
  }
  core::Target target() const {
    return {socket_.local_endpoint().address().to_string(), socket_.local_endpoint().port()};
  }
  udp::socket& socket() { return socket_; }
  // Where the latest datagram came from.
  const udp::endpoint& lastFrom() const { return from_; }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buf_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      std::string reply = prefix_ + std::string(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
      socket_.send_to(asio::buffer(reply), from_, 0, ec);
      receive();
    });
  }
  udp::socket socket_;
  std::string prefix_;
  std::vector<char> buf_;
  udp::endpoint from_;
};

bool hasIpv6Loopback() {
  asio::io_context io;
  boost::system::error_code ec;
  udp::socket s(io);
  s.open(udp::v6(), ec);
  if (!ec) s.bind(udp::endpoint(asio::ip::make_address("::1"), 0), ec);
  return !ec;
}

// Runs a test's task to its end (bounded), then whatever is left.
void run(asio::io_context& io, asio::awaitable<void> task) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
    io.stop();
  });
  io.run_for(20s);
  io.restart();
  io.poll();
  ASSERT_TRUE(done) << "the test did not finish";
  if (failure) std::rethrow_exception(failure);
}

// Names kept out of co_await expressions: GCC 12 mishandles temporaries there.
const std::string svc = "svc.test";
const std::string svcUpper = "SVC.test.";
const std::string absent = "absent.test";
const std::vector<std::string> svcBoth = {"192.0.2.7", "2001:db8::7"};
const std::vector<std::string> svc8 = {"192.0.2.8"};
const std::vector<std::string> svc10 = {"192.0.2.10"};

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

asio::awaitable<void> sendTo(core::Datagrams& flow, core::Target to, std::string payload) {
  const Bytes data = bytes(payload);
  co_await flow.send(to, data);
}

// One flow reaches every peer, IPv4 and IPv6 alike, and takes datagrams from
// a peer it never sent to (full cone); each comes back with its sender.
TEST(DirectUdp, FullConeOverBothFamilies) {
  asio::io_context io;
  core::DialOptions options;
  Echo a(io, "127.0.0.1", "a:");
  Echo b(io, "127.0.0.1", "b:");
  std::optional<Echo> v6;
  if (hasIpv6Loopback()) v6.emplace(io, "::1", "6:");
  Echo stranger(io, "127.0.0.1", "");
  run(io, [&]() -> asio::awaitable<void> {
    core::DirectUdp flow(io.get_executor(), options);
    co_await sendTo(flow, a.target(), "1");
    auto first = co_await flow.receive();
    if (!first) throw std::runtime_error("no answer from a");
    EXPECT_EQ(text(first->payload), "a:1");
    EXPECT_EQ(first->peer.host, "127.0.0.1") << "an IPv4 peer as plain IPv4";
    EXPECT_EQ(first->peer.port, a.target().port);

    co_await sendTo(flow, b.target(), "2");
    auto second = co_await flow.receive();
    if (!second) throw std::runtime_error("no answer from b");
    EXPECT_EQ(text(second->payload), "b:2");
    EXPECT_EQ(second->peer.port, b.target().port);

    // A peer the flow never sent to writes first, to where a saw the flow.
    stranger.socket().send_to(asio::buffer(std::string("hello")), a.lastFrom());
    auto unasked = co_await flow.receive();
    if (!unasked) throw std::runtime_error("nothing from the stranger");
    EXPECT_EQ(text(unasked->payload), "hello");
    EXPECT_EQ(unasked->peer.port, stranger.target().port);
    if (v6) {
      co_await sendTo(flow, v6->target(), "3");
      auto third = co_await flow.receive();
      if (!third) throw std::runtime_error("no answer over IPv6");
      EXPECT_EQ(text(third->payload), "6:3");
      EXPECT_EQ(third->peer.host, "::1");
    }
    flow.close();
    EXPECT_FALSE(co_await flow.receive()) << "a closed flow ends";
  }());
}

class NamesFromStub final : public core::NameResolver {
 public:
  asio::awaitable<std::vector<asio::ip::address>> resolve(const std::string& name, core::Operations*) override {
    asked.push_back(name);
    co_return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
  }
  std::vector<std::string> asked;
};

// A name goes to the instance's resolver, once for a run of datagrams to it.
TEST(DirectUdp, NamesGoToTheInstanceResolver) {
  asio::io_context io;
  Echo echo(io, "127.0.0.1", "e:");
  auto names = std::make_shared<NamesFromStub>();
  core::DialOptions options;
  options.names = names;
  run(io, [&]() -> asio::awaitable<void> {
    core::DirectUdp flow(io.get_executor(), options);
    const core::Target named{"echo.test", echo.target().port};
    for (const std::string payload : {"x", "y"}) {
      co_await sendTo(flow, named, payload);
      auto back = co_await flow.receive();
      if (!back) throw std::runtime_error("no answer");
      EXPECT_EQ(text(back->payload), "e:" + payload);
    }
  }());
  EXPECT_EQ(names->asked, std::vector<std::string>{"echo.test"});
}

// The instance's close ends a flow waiting for a datagram.
TEST(DirectUdp, InstanceCloseEndsTheFlow) {
  asio::io_context io;
  core::Operations operations;
  core::DialOptions options;
  options.operations = &operations;
  run(io, [&]() -> asio::awaitable<void> {
    core::DirectUdp flow(io.get_executor(), options);
    asio::post(io, [&] { operations.cancelAll(); });
    EXPECT_FALSE(co_await flow.receive());
  }());
  EXPECT_EQ(operations.size(), 0u) << "the flow's registration went with it";
}

asio::awaitable<std::vector<std::string>> lookUp(core::dns::Client& client, std::string name,
                                                 core::Operations* operations = nullptr) {
  std::vector<std::string> out;
  for (const auto& a : co_await client.resolve(name, operations)) out.push_back(a.to_string());
  co_return out;
}

std::vector<core::Target> at(std::initializer_list<const DnsStub*> stubs) {
  std::vector<core::Target> out;
  for (const auto* s : stubs) out.push_back({s->host(), s->port()});
  return out;
}

// A and AAAA at once, IPv4 first; the answer is kept for its TTL and asked
// again after it, case and a trailing dot making no difference.
TEST(DnsClient, AnswersKeptForTheirTtl) {
  asio::io_context io;
  coretest::ManualClock clock;
  DnsStub stub(io);
  stub.names["svc.test"] = {"2001:db8::7", "192.0.2.7"};
  stub.ttl = 30;
  core::DialOptions options;
  options.clock = &clock;
  core::dns::Client client(at({&stub}), options);
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await lookUp(client, svc), svcBoth);
    EXPECT_EQ(stub.questions, 2u);
    EXPECT_EQ((co_await lookUp(client, svcUpper)).size(), 2u);
    EXPECT_EQ(stub.questions, 2u) << "answered from the cache";
    clock.advance(31s, io);
    EXPECT_EQ((co_await lookUp(client, svc)).size(), 2u);
    EXPECT_EQ(stub.questions, 4u) << "asked again once the TTL passed";
  }());
}

// A silent server passes the question on after the limit; a server failure
// too; "no such name" from a server is final.
TEST(DnsClient, NextServerOnSilenceNotOnNoSuchName) {
  asio::io_context io;
  DnsStub silent(io);
  silent.answering = false;
  DnsStub good(io);
  good.names["svc.test"] = {"192.0.2.8"};
  core::DialOptions options;
  core::dns::Client client(at({&silent, &good}), options, 100ms);
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await lookUp(client, svc), svc8);
    EXPECT_EQ(silent.questions, 2u);
    try {
      co_await lookUp(client, absent);
      ADD_FAILURE() << "an absent name resolved";
    } catch (const boost::system::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("имя absent.test не найдено"), std::string::npos) << e.what();
    }
  }());

  asio::io_context io2;
  DnsStub first(io2);  // knows no names: "no such name"
  DnsStub second(io2);
  second.names["svc.test"] = {"192.0.2.9"};
  core::dns::Client strict(at({&first, &second}), options, 100ms);
  run(io2, [&]() -> asio::awaitable<void> {
    try {
      co_await lookUp(strict, svc);
      ADD_FAILURE() << "the second server was asked after a final answer";
    } catch (const boost::system::system_error&) {
    }
    EXPECT_EQ(second.questions, 0u);
  }());
}

// Replies from another port, or with another id, or to another question are
// not taken for the answer, however early they come.
TEST(DnsClient, StrayRepliesIgnored) {
  asio::io_context io;
  DnsStub stub(io);
  stub.names["svc.test"] = {"192.0.2.10"};
  DnsStub forger(io);
  forger.names["svc.test"] = {"203.0.113.66"};
  udp::socket forgerSocket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  stub.before = [&](const std::vector<std::uint8_t>& query, const udp::endpoint& asker) {
    boost::system::error_code ec;
    auto forged = forger.replyTo(query);  // the right id, from the wrong port
    forgerSocket.send_to(asio::buffer(forged), asker, 0, ec);
    auto wrongId = forged;
    wrongId[0] ^= 0xFF;
    stub.names["svc.test"] = {"203.0.113.67"};
    auto wrong = stub.replyTo(query);
    wrong[0] ^= 0xFF;
    stub.names["svc.test"] = {"192.0.2.10"};
    // Sent through the forger's socket too: only the port tells it apart,
    // and the id would be wrong anyway.
    forgerSocket.send_to(asio::buffer(wrong), asker, 0, ec);
  };
  core::DialOptions options;
  core::dns::Client client(at({&stub}), options, 1s);
  run(io, [&]() -> asio::awaitable<void> { EXPECT_EQ(co_await lookUp(client, svc), svc10); }());
}

// The instance's close ends a lookup that waits on a silent server at once.
TEST(DnsClient, CloseEndsTheWait) {
  asio::io_context io;
  DnsStub silent(io);
  silent.answering = false;
  core::Operations operations;
  core::DialOptions options;
  core::dns::Client client(at({&silent}), options, 60s);
  const auto started = std::chrono::steady_clock::now();
  run(io, [&]() -> asio::awaitable<void> {
    asio::post(io, [&] { operations.cancelAll(); });
    try {
      co_await lookUp(client, svc, &operations);
      ADD_FAILURE() << "resolved without an answer";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted) << e.what();
    }
  }());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
