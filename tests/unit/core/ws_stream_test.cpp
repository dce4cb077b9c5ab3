#include "core/transport/ws_stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bytes_util.hpp"
#include "core/net/signal.hpp"

namespace {

using core::Bytes;
using coretest::bytes;
using coretest::hex;
namespace asio = boost::asio;
namespace ws = core::ws;

// A frame the client sent, unmasked.
struct Sent {
  std::uint8_t opcode;
  Bytes payload;
};

// Splits what the client wrote into frames, checking that each is final and masked.
std::vector<Sent> clientFrames(const Bytes& wire) {
  std::vector<Sent> out;
  std::size_t at = 0;
  while (at < wire.size()) {
    EXPECT_EQ(wire[at] & 0x80, 0x80) << "final";
    EXPECT_EQ(wire[at + 1] & 0x80, 0x80) << "masked";
    std::uint8_t opcode = wire[at] & 0x0F;
    std::size_t len = wire[at + 1] & 0x7F;
    at += 2;
    if (len == 126) {
      len = core::readU16(wire, at);
      at += 2;
    }
    EXPECT_LT(len, 127u);
    ws::Mask mask = {wire[at], wire[at + 1], wire[at + 2], wire[at + 3]};
    at += 4;
    Bytes payload(len);
    for (std::size_t i = 0; i < len; ++i) payload[i] = wire[at + i] ^ mask[i % 4];
    at += len;
    out.push_back({opcode, std::move(payload)});
  }
  return out;
}

// The server end of an in-memory connection: answers the upgrade, hands the
// client what a test queues (waiting while there is nothing), and records
// what the client sends. A write can be held, as a full socket holds it.
class FakeServer final : public core::Stream {
 public:
  explicit FakeServer(asio::io_context& io) : arrived_(io.get_executor()), released_(io.get_executor()) {}

  void send(Bytes b) {
    toClient_.push_back(std::move(b));
    arrived_.notify();
  }
  void end() {
    ended_ = true;
    arrived_.notify();
  }
  void holdWrites(bool hold) {
    held_ = hold;
    released_.notify();
  }

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    while (toClient_.empty() && !ended_ && !closed_) co_await arrived_.wait();
    if (closed_) throw boost::system::system_error(asio::error::operation_aborted);
    if (toClient_.empty()) co_return 0;
    Bytes& next = toClient_.front();
    std::size_t n = std::min(into.size(), next.size());
    std::copy_n(next.begin(), n, static_cast<std::uint8_t*>(into.data()));
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    if (next.empty()) toClient_.pop_front();
    co_return n;
  }

  asio::awaitable<void> write(asio::const_buffer data) override {
    ++writing;
    maxWriting = std::max(maxWriting, writing);
    while (held_ && !closed_) co_await released_.wait();
    --writing;
    if (closed_) throw boost::system::system_error(asio::error::operation_aborted);
    auto* p = static_cast<const std::uint8_t*>(data.data());
    std::string text(reinterpret_cast<const char*>(p), data.size());
    if (!upgraded_) {
      // The upgrade request: answer it with the accept value for its key.
      upgraded_ = true;
      auto at = text.find("Sec-WebSocket-Key: ") + 19;
      std::string key = text.substr(at, text.find("\r\n", at) - at);
      std::string head =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          ws::acceptValue(key) + "\r\n\r\n";
      toClient_.push_front(bytes(head));
      arrived_.notify();
      co_return;
    }
    for (auto& f : clientFrames(Bytes(p, p + data.size()))) frames.push_back(std::move(f));
    co_return;
  }

  void close() override {
    closed_ = true;
    arrived_.notify();
    released_.notify();
  }

  bool closed() const { return closed_; }

  std::vector<Sent> frames;
  int writing = 0;
  int maxWriting = 0;

 private:
  core::Signal arrived_;
  core::Signal released_;
  std::deque<Bytes> toClient_;
  bool ended_ = false;
  bool held_ = false;
  bool closed_ = false;
  bool upgraded_ = false;
};

// A client over a fake server, with the handshake done.
struct Connection {
  asio::io_context io;
  FakeServer* server = nullptr;
  std::unique_ptr<ws::WsStream> client;

  Connection() {
    auto s = std::make_unique<FakeServer>(io);
    server = s.get();
    client = std::make_unique<ws::WsStream>(std::move(s));
    spawn([this]() -> asio::awaitable<void> { co_await client->handshake("/", "vless.test"); });
    io.poll();
  }

  // Runs `task` until it and everything it started waits.
  void spawn(std::function<asio::awaitable<void>()> task) {
    asio::co_spawn(io, std::move(task), [this](std::exception_ptr e) {
      if (e) failure = e;
    });
  }
  void settle() {
    io.restart();
    io.poll();
  }

  std::exception_ptr failure;
};

// Reads into `into` until the end, keeping what came.
asio::awaitable<void> readToEnd(ws::WsStream& s, std::string& into, bool& ended) {
  Bytes buf(64);
  for (;;) {
    std::size_t n = co_await s.readSome(asio::buffer(buf));
    if (n == 0) break;
    into.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  ended = true;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kHello = join({hex("82 05"), bytes("hello")});
const Bytes kPing = join({hex("89 02"), bytes("hi")});
const Bytes kWorld = join({hex("02 05"), bytes("world"), hex("80 01"), bytes("!")});  // fragmented message

constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPong = 0xA;
constexpr std::uint8_t kBinary = 0x2;

TEST(WsStream, MessageDataComesOutWithoutTheFrameHeadersHoweverTheReadsCutThem) {
  Bytes all = join({kHello, kPing, kWorld});
  std::vector<Bytes> byteByByte;
  for (auto b : all) byteByByte.push_back(Bytes{b});
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::size_t bufferSize;
  };
  Case cases[] = {
      {"all frames in one read", {all}, 64},
      {"a header cut in two", {Bytes(all.begin(), all.begin() + 1), Bytes(all.begin() + 1, all.end())}, 64},
      {"one byte a read", byteByByte, 64},
      {"a buffer smaller than a frame", {all}, 3},
  };
  for (auto& c : cases) {
    Connection conn;
    for (auto& p : c.pieces) conn.server->send(p);
    conn.server->end();
    std::string data;
    conn.spawn([&]() -> asio::awaitable<void> {
      Bytes buf(c.bufferSize);
      for (;;) {
        std::size_t n = co_await conn.client->readSome(asio::buffer(buf));
        if (n == 0) break;
        data.append(reinterpret_cast<const char*>(buf.data()), n);
      }
    });
    conn.settle();
    EXPECT_FALSE(conn.failure) << c.name;
    EXPECT_EQ(data, "helloworld!") << c.name;
  }
}

// A tunnel that only downloads writes nothing of its own, and the server
// would take its silence for a dead connection.
TEST(WsStream, APingIsAnsweredAtOnceWhileTheReaderWaits) {
  Connection conn;
  std::string data;
  bool ended = false;
  conn.spawn([&]() -> asio::awaitable<void> { co_await readToEnd(*conn.client, data, ended); });
  conn.server->send(join({kHello, kPing}));
  conn.settle();
  EXPECT_EQ(data, "hello");
  EXPECT_FALSE(ended);
  ASSERT_EQ(conn.server->frames.size(), 1u);
  EXPECT_EQ(conn.server->frames[0].opcode, kPong);
  EXPECT_EQ(conn.server->frames[0].payload, bytes("hi"));
}

TEST(WsStream, APingDuringAHeldWriteIsAnsweredAfterItNeverBesideIt) {
  Connection conn;
  std::string data;
  bool ended = false;
  bool written = false;
  conn.server->holdWrites(true);
  conn.spawn([&]() -> asio::awaitable<void> { co_await readToEnd(*conn.client, data, ended); });
  conn.spawn([&]() -> asio::awaitable<void> {
    co_await conn.client->write(asio::buffer(std::string_view("up")));
    written = true;
  });
  conn.settle();
  // Two pings while the write is held: one pong, for the latest.
  conn.server->send(join({kPing, hex("89 01 32")}));
  conn.settle();
  EXPECT_TRUE(conn.server->frames.empty());
  conn.server->holdWrites(false);
  conn.settle();
  EXPECT_TRUE(written);
  EXPECT_EQ(conn.server->maxWriting, 1);
  ASSERT_EQ(conn.server->frames.size(), 2u);
  EXPECT_EQ(conn.server->frames[0].opcode, kBinary);
  EXPECT_EQ(conn.server->frames[1].opcode, kPong);
  EXPECT_EQ(conn.server->frames[1].payload, bytes("2"));
  EXPECT_FALSE(conn.failure);
}

TEST(WsStream, AWriteWaitsForAPongOnItsWay) {
  Connection conn;
  std::string data;
  bool ended = false;
  conn.server->holdWrites(true);
  conn.spawn([&]() -> asio::awaitable<void> { co_await readToEnd(*conn.client, data, ended); });
  conn.server->send(kPing);
  conn.settle();
  conn.spawn([&]() -> asio::awaitable<void> { co_await conn.client->write(asio::buffer(std::string_view("up"))); });
  conn.settle();
  EXPECT_EQ(conn.server->maxWriting, 1);
  conn.server->holdWrites(false);
  conn.settle();
  EXPECT_EQ(conn.server->maxWriting, 1);
  ASSERT_EQ(conn.server->frames.size(), 2u);
  EXPECT_EQ(conn.server->frames[0].opcode, kPong);
  EXPECT_EQ(conn.server->frames[1].opcode, kBinary);
  EXPECT_EQ(conn.server->frames[1].payload, bytes("up"));
  EXPECT_FALSE(conn.failure);
}

TEST(WsStream, TheServersCloseIsAnsweredAndEndsTheStreamCleanly) {
  struct Case {
    const char* close;
    Bytes reply;
  };
  for (const Case& c : {Case{"88 02 03e9", hex("03e9")}, Case{"88 00", Bytes()}}) {
    Connection conn;
    std::string data;
    bool ended = false;
    conn.spawn([&]() -> asio::awaitable<void> { co_await readToEnd(*conn.client, data, ended); });
    conn.server->send(join({kHello, hex(c.close)}));
    conn.settle();
    EXPECT_EQ(data, "hello");
    EXPECT_TRUE(ended) << c.close;
    EXPECT_FALSE(conn.failure);
    ASSERT_EQ(conn.server->frames.size(), 1u) << c.close;
    EXPECT_EQ(conn.server->frames[0].opcode, kClose);
    EXPECT_EQ(conn.server->frames[0].payload, c.reply) << c.close;

    // Nothing more goes out after the Close, and closing sends no second one.
    bool refused = false;
    conn.spawn([&]() -> asio::awaitable<void> {
      try {
        co_await conn.client->write(asio::buffer(std::string_view("late")));
      } catch (const boost::system::system_error&) {
        refused = true;
      }
    });
    conn.settle();
    EXPECT_TRUE(refused);
    conn.client->close();
    conn.settle();
    EXPECT_EQ(conn.server->frames.size(), 1u);
    EXPECT_TRUE(conn.server->closed());
  }
}

TEST(WsStream, ClosingSaysGoodbyeWhenItCanAndNeverMidWrite) {
  struct Case {
    const char* name;
    std::function<void(Connection&)> before;
    std::optional<Bytes> close;  // the Close payload sent, if any
  };
  const Case cases[] = {
      {"a quiet stream", [](Connection&) {}, hex("03e8")},
      {"after a reader's error",
       [](Connection& c) {
         c.server->send(hex("88 02 03ed"));  // 1005 may not be sent
         c.spawn([&c]() -> asio::awaitable<void> {
           Bytes buf(16);
           co_await c.client->readSome(asio::buffer(buf));
         });
         c.settle();
         EXPECT_TRUE(c.failure);
         c.failure = nullptr;
       },
       hex("03ea")},
      {"a write held",
       [](Connection& c) {
         c.server->holdWrites(true);
         c.spawn([&c]() -> asio::awaitable<void> { co_await c.client->write(asio::buffer(std::string_view("up"))); });
         c.settle();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    Connection conn;
    c.before(conn);
    conn.client->close();
    conn.settle();
    EXPECT_TRUE(conn.server->closed()) << c.name;
    std::vector<Sent> closes;
    for (auto& f : conn.server->frames)
      if (f.opcode == kClose) closes.push_back(f);
    if (c.close) {
      ASSERT_EQ(closes.size(), 1u) << c.name;
      EXPECT_EQ(closes[0].payload, *c.close) << c.name;
    } else {
      EXPECT_TRUE(closes.empty()) << c.name;
    }
  }
}

TEST(WsStream, ClosingDuringTheUpgradeSendsNoFrame) {
  asio::io_context io;
  auto s = std::make_unique<FakeServer>(io);
  FakeServer* server = s.get();
  server->holdWrites(true);
  ws::WsStream client(std::move(s));
  const std::string path = "/";
  const std::string host = "vless.test";
  asio::co_spawn(io, client.handshake(path, host), asio::detached);
  io.poll();
  client.close();
  io.restart();
  io.poll();
  EXPECT_TRUE(server->closed());
  EXPECT_TRUE(server->frames.empty());
}

TEST(WsStream, AMaskedServerFrameEndsTheStreamWithAnError) {
  Connection conn;
  conn.server->send(hex("82 81 00 00 00 00 61"));
  conn.spawn([&]() -> asio::awaitable<void> {
    Bytes buf(16);
    co_await conn.client->readSome(asio::buffer(buf));
  });
  conn.settle();
  EXPECT_TRUE(conn.failure);
}

}  // namespace
