#include "core/transport/ws_stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bytes_util.hpp"

namespace {

using core::Bytes;
using coretest::bytes;
using coretest::hex;
namespace asio = boost::asio;

// Hands out the scripted pieces one read at a time, as a socket cuts them.
class ScriptedStream final : public core::Stream {
 public:
  explicit ScriptedStream(std::deque<Bytes> pieces, std::vector<Bytes>* written)
      : pieces_(std::move(pieces)), written_(written) {}

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    if (pieces_.empty()) co_return 0;
    Bytes& next = pieces_.front();
    std::size_t n = std::min(into.size(), next.size());
    std::copy_n(next.begin(), n, static_cast<std::uint8_t*>(into.data()));
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    if (next.empty()) pieces_.pop_front();
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer data) override {
    auto* p = static_cast<const std::uint8_t*>(data.data());
    written_->emplace_back(p, p + data.size());
    co_return;
  }
  void close() override {}

 private:
  std::deque<Bytes> pieces_;
  std::vector<Bytes>* written_;
};

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads until the end with a buffer of `bufferSize`, and what the stream sent.
struct Reading {
  std::string data;
  std::vector<Bytes> written;
};

Reading readAll(std::deque<Bytes> pieces, std::size_t bufferSize, bool writeAfter) {
  Reading r;
  core::ws::WsStream ws(std::make_unique<ScriptedStream>(std::move(pieces), &r.written));
  r.data = run([&]() -> asio::awaitable<std::string> {
    std::string all;
    Bytes buf(bufferSize);
    for (;;) {
      std::size_t n = co_await ws.readSome(asio::buffer(buf));
      if (n == 0) break;
      all.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    if (writeAfter) co_await ws.write(asio::buffer(std::string_view("x")));
    co_return all;
  }());
  return r;
}

const Bytes kHello = join({hex("82 05"), bytes("hello")});
const Bytes kPing = join({hex("89 02"), bytes("hi")});
const Bytes kWorld = join({hex("02 05"), bytes("world"), hex("80 01"), bytes("!")});  // fragmented message

TEST(WsStream, MessageDataComesOutWithoutTheFrameHeadersHoweverTheReadsCutThem) {
  Bytes all = join({kHello, kPing, kWorld});
  struct Case {
    const char* name;
    std::deque<Bytes> pieces;
    std::size_t bufferSize;
  };
  std::deque<Bytes> byteByByte;
  for (auto b : all) byteByByte.push_back(Bytes{b});
  Case cases[] = {
      {"all frames in one read", {all}, 64},
      {"a header cut in two", {Bytes(all.begin(), all.begin() + 1), Bytes(all.begin() + 1, all.end())}, 64},
      {"one byte a read", byteByByte, 64},
      {"a buffer smaller than a frame", {all}, 3},
  };
  for (auto& c : cases) {
    auto r = readAll(c.pieces, c.bufferSize, false);
    EXPECT_EQ(r.data, "helloworld!") << c.name;
  }
}

TEST(WsStream, APingIsAnsweredWithTheNextWriteAndACloseEndsTheReads) {
  Bytes close = hex("88 02 03 e8");
  auto r = readAll({join({kPing, kHello, close})}, 64, true);
  EXPECT_EQ(r.data, "hello");
  ASSERT_EQ(r.written.size(), 1u);
  const Bytes& out = r.written[0];
  // A masked pong carrying "hi", then the masked binary frame with "x".
  ASSERT_EQ(out.size(), 2u + 4 + 2 + 2 + 4 + 1);
  EXPECT_EQ(out[0], 0x8A);
  EXPECT_EQ(out[1], 0x82);
  EXPECT_EQ(out[6] ^ out[2], 'h');
  EXPECT_EQ(out[7] ^ out[3], 'i');
  EXPECT_EQ(out[8], 0x82);
  EXPECT_EQ(out[9], 0x81);
  EXPECT_EQ(out[14] ^ out[10], 'x');
}

TEST(WsStream, AMaskedServerFrameEndsTheStreamWithAnError) {
  std::vector<Bytes> written;
  core::ws::WsStream ws(std::make_unique<ScriptedStream>(std::deque<Bytes>{hex("82 81 00 00 00 00 61")}, &written));
  EXPECT_THROW(run([&]() -> asio::awaitable<std::size_t> {
                 Bytes buf(16);
                 co_return co_await ws.readSome(asio::buffer(buf));
               }()),
               std::exception);
}

}  // namespace
