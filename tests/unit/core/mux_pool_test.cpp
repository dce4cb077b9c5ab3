#include "core/transport/mux_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "bytes_util.hpp"
#include "core/net/relay.hpp"
#include "core/net/signal.hpp"
#include "core/transport/mux_frame.hpp"

// GCC 12 sees Asio's recycling frame allocator and the frame's own delete in
// some inlined coroutine lambdas below and takes them for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

using core::Bytes;
using core::ByteView;
using coretest::bytes;
using coretest::hex;
namespace asio = boost::asio;
namespace mux = core::mux;

// One direction of an in-memory connection, bounded like a socket's buffers so
// that a writer waits while its reader does not read.
struct Pipe {
  explicit Pipe(const asio::any_io_executor& ex) : changed(ex) {}
  static constexpr std::size_t kCapacity = 256 * 1024;
  Bytes bytes;
  bool closed = false;
  core::Signal changed;
};

class PipeEnd final : public core::Stream {
 public:
  PipeEnd(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out) : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeEnd() override { close(); }

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    while (in_->bytes.empty() && !in_->closed) co_await in_->changed.wait();
    std::size_t n = std::min(into.size(), in_->bytes.size());
    std::copy_n(in_->bytes.begin(), n, static_cast<std::uint8_t*>(into.data()));
    in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    in_->changed.notify();
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer data) override {
    while (!out_->closed && out_->bytes.size() >= Pipe::kCapacity) co_await out_->changed.wait();
    if (out_->closed) throw boost::system::system_error(asio::error::broken_pipe);
    auto* p = static_cast<const std::uint8_t*>(data.data());
    out_->bytes.insert(out_->bytes.end(), p, p + data.size());
    out_->changed.notify();
  }
  void close() override {
    for (auto* pipe : {in_.get(), out_.get()}) {
      pipe->closed = true;
      pipe->changed.notify();
    }
  }

 private:
  std::shared_ptr<Pipe> in_;
  std::shared_ptr<Pipe> out_;
};

// The server's end of one underlying connection: keeps every frame the client
// sent and sends what the test scripts.
class FakeServer {
 public:
  FakeServer(const asio::any_io_executor& ex, std::unique_ptr<PipeEnd> end)
      : end_(std::move(end)), arrived_(ex), decoder_([this](std::uint16_t id) { return udpIds_.count(id) > 0; }) {
    asio::co_spawn(ex, readFrames(), asio::detached);
  }

  asio::awaitable<void> send(const mux::Frame& frame) {
    Bytes out;
    EXPECT_FALSE(mux::appendFrame(out, frame));
    co_await end_->write(core::bufferOf(out));
  }
  asio::awaitable<void> sendRaw(const char* wire) {
    const Bytes out = hex(wire);
    co_await end_->write(core::bufferOf(out));
  }
  asio::awaitable<void> keep(std::uint16_t id, std::string_view data) {
    const mux::Frame frame{id, mux::Status::Keep, false, std::nullopt, std::nullopt, bytes(data)};
    co_await send(frame);
  }
  asio::awaitable<void> end(std::uint16_t id) {
    const mux::Frame frame{id, mux::Status::End, false, std::nullopt, std::nullopt, std::nullopt};
    co_await send(frame);
  }
  void close() { end_->close(); }

  // Returns once a frame that `match` accepts has arrived.
  template <class Match>
  asio::awaitable<mux::Frame> waitFor(Match match) {
    for (;;) {
      for (const auto& f : frames)
        if (match(f)) co_return f;
      if (ended_) throw std::runtime_error("the client's connection ended before the frame came");
      co_await arrived_.wait();
    }
  }
  std::vector<mux::Frame> ends(std::uint16_t id) const {
    std::vector<mux::Frame> out;
    for (const auto& f : frames)
      if (f.status == mux::Status::End && f.sessionId == id) out.push_back(f);
    return out;
  }
  std::size_t count(mux::Status status) const {
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.status == status; }));
  }

  std::vector<mux::Frame> frames;

 private:
  asio::awaitable<void> readFrames() {
    Bytes buf(16 * 1024);
    for (;;) {
      std::size_t n = co_await end_->readSome(asio::buffer(buf));
      if (n == 0) break;
      decoder_.feed(ByteView(buf.data(), n));
      for (;;) {
        auto f = decoder_.next();
        EXPECT_TRUE(f.ok()) << f.error().text();
        if (!f.ok() || !*f) break;
        // A UDP sub-connection's Keep frames carry addresses (XUDP).
        if ((*f)->status == mux::Status::New && (*f)->destination->network == mux::Network::Udp)
          udpIds_.insert((*f)->sessionId);
        frames.push_back(std::move(**f));
      }
      arrived_.notify();
    }
    ended_ = true;
    arrived_.notify();
  }

  std::unique_ptr<PipeEnd> end_;
  core::Signal arrived_;
  std::set<std::uint16_t> udpIds_;
  mux::FrameDecoder decoder_;
  bool ended_ = false;
};

// A pool whose underlying connections end in fake servers, and a loop that
// runs a test's task to its end (bounded, should something hang), then closes
// everything and lets the tasks left finish.
class MuxPool : public ::testing::Test {
 protected:
  static constexpr auto kSlowReaderLimit = std::chrono::milliseconds(200);

  mux::Pool& pool(int concurrency = 8) {
    pool_.emplace(
        [this]() -> asio::awaitable<std::unique_ptr<core::Stream>> {
          auto ex = co_await asio::this_coro::executor;
          auto up = std::make_shared<Pipe>(ex);
          auto down = std::make_shared<Pipe>(ex);
          servers.push_back(std::make_unique<FakeServer>(ex, std::make_unique<PipeEnd>(up, down)));
          co_return std::make_unique<PipeEnd>(down, up);
        },
        concurrency, core::systemClock(), kSlowReaderLimit);
    return *pool_;
  }

  void run(asio::awaitable<void> task) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      done = true;
      failure = e;
      io_.stop();
    });
    io_.run_for(std::chrono::seconds(30));
    if (pool_) pool_->closeAll();
    for (auto& s : servers) s->close();
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
    ASSERT_TRUE(done) << "the test did not finish";
    if (failure) std::rethrow_exception(failure);
  }

  FakeServer& server(std::size_t i = 0) { return *servers.at(i); }

  asio::io_context io_;
  std::vector<std::unique_ptr<FakeServer>> servers;
  std::optional<mux::Pool> pool_;
};

auto isNew(std::uint16_t id) {
  return [id](const mux::Frame& f) { return f.status == mux::Status::New && f.sessionId == id; };
}
auto isEnd(std::uint16_t id) {
  return [id](const mux::Frame& f) { return f.status == mux::Status::End && f.sessionId == id; };
}

// Opens a sub-connection. Test code keeps temporaries that need destroying
// out of co_await expressions: GCC 12 mishandles some of them.
asio::awaitable<std::unique_ptr<core::Stream>> openTo(mux::Pool& p, const char* host, const char* first = "") {
  const core::Target target{host, 80};
  const Bytes data = bytes(first);
  co_return co_await p.open(target, data);
}

asio::awaitable<std::string> readToEnd(core::Stream& s) {
  std::string all;
  Bytes buf(16 * 1024);
  for (;;) {
    std::size_t n = co_await s.readSome(asio::buffer(buf));
    if (n == 0) co_return all;
    all.append(reinterpret_cast<const char*>(buf.data()), n);
  }
}

// Reads to the end, then says so.
asio::awaitable<void> readAllThenSignal(core::Stream& s, std::optional<std::string>& got, core::Signal& done) {
  got = co_await readToEnd(s);
  done.notify();
}

// Reads with a pause before every read, counting what came.
asio::awaitable<void> readWithPauses(core::Stream& s, std::chrono::milliseconds pause, std::size_t& got, bool& done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Bytes buf(256 * 1024);
  for (;;) {
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    std::size_t n = co_await s.readSome(asio::buffer(buf));
    if (n == 0) break;
    got += n;
  }
  done = true;
}

asio::awaitable<void> waitReadableThenFlag(core::Stream& s, bool& flag) {
  co_await s.waitReadable();
  flag = true;
}

asio::awaitable<bool> readFails(core::Stream& s) {
  try {
    co_await readToEnd(s);
  } catch (const boost::system::system_error&) {
    co_return true;
  }
  co_return false;
}

// A reader that stops taking its downlink would hold up every sibling on the
// connection: it is ended with an error, and the others keep flowing.
TEST_F(MuxPool, SlowReaderIsEndedAndItsSiblingsFlow) {
  auto& p = pool();
  constexpr std::size_t kFastBytes = 512 * 1024;
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto slow = co_await openTo(p, "slow.example", "GET /big");
    auto fast = co_await openTo(p, "fast.example", "GET /small");
    co_await server().waitFor(isNew(2));

    std::optional<std::string> fastGot;
    core::Signal fastDone(ex);
    asio::co_spawn(ex, readAllThenSignal(*fast, fastGot, fastDone), asio::detached);

    // The server pushes far more at the slow one than it may hold, with the
    // fast one's frames between, until it hears the slow one has ended.
    const std::string toSlow(32 * 1024, 's');
    const std::string toFast(8192, 'f');
    for (std::size_t sent = 0; sent < kFastBytes; sent += toFast.size()) {
      if (server().ends(1).empty()) co_await server().keep(1, toSlow);
      co_await server().keep(2, toFast);
    }
    co_await server().end(2);
    while (!fastGot) co_await fastDone.wait();

    EXPECT_EQ(fastGot->size(), kFastBytes);
    auto ended = server().ends(1);
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_TRUE(!ended.empty() && ended[0].error);
    EXPECT_TRUE(co_await readFails(*slow));
    Bytes buf(1);
    bool writeRefused = false;
    try {
      co_await slow->write(asio::buffer(buf));
    } catch (const boost::system::system_error&) {
      writeRefused = true;
    }
    EXPECT_TRUE(writeRefused);

    // The connection itself lives on.
    auto next = co_await openTo(p, "next.example", "x");
    co_await server().waitFor(isNew(3));
    co_await server().keep(3, "still here");
    co_await server().end(3);
    const std::string nextGot = co_await readToEnd(*next);
    EXPECT_EQ(nextGot, "still here");
    EXPECT_EQ(servers.size(), 1u);
    EXPECT_EQ(server().ends(1).size(), 1u) << "the late frames of the ended one get no second End";
  }());
}

// A reader that is slow but keeps up is not cut off.
TEST_F(MuxPool, SlowReaderThatCatchesUpStays) {
  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto s = co_await openTo(p, "a.example");
    co_await server().waitFor(isNew(1));
    std::size_t got = 0;
    bool done = false;
    asio::co_spawn(ex, readWithPauses(*s, kSlowReaderLimit / 4, got, done), asio::detached);
    const std::string chunk(32 * 1024, 'x');
    for (int i = 0; i < 64; ++i) co_await server().keep(1, chunk);
    co_await server().end(1);
    asio::steady_timer wait(ex);
    while (!done) {
      wait.expires_after(std::chrono::milliseconds(10));
      co_await wait.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(got, 64u * 32 * 1024);
    EXPECT_TRUE(server().ends(1).empty());
  }());
}

// Our End carries the error bit when our side failed, and only then.
TEST_F(MuxPool, EndCarriesTheErrorBitOnlyWhenOurSideFailed) {
  // A local connection that resets as soon as it is read.
  class ResetStream final : public core::Stream {
   public:
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer) override {
      throw boost::system::system_error(asio::error::connection_reset);
      co_return 0;
    }
    asio::awaitable<void> write(asio::const_buffer) override { co_return; }
    void close() override {}
  };

  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // 1: the local client resets in the middle of a relay.
    auto reset = co_await openTo(p, "a.example");
    ResetStream client;
    co_await core::relay(client, *reset);
    reset->close();
    const mux::Frame end1 = co_await server().waitFor(isEnd(1));
    EXPECT_TRUE(end1.error);

    // 2: closed after the whole answer came, as a request-by-request proxy does.
    auto answered = co_await openTo(p, "b.example", "GET /");
    co_await server().keep(2, "HTTP/1.1 204 No Content\r\n\r\n");
    Bytes buf(100);
    co_await answered->readSome(asio::buffer(buf));
    answered->close();
    const mux::Frame end2 = co_await server().waitFor(isEnd(2));
    EXPECT_FALSE(end2.error);

    // 3: cut off while a read still waits (a relay giving up on a quiet one).
    auto quiet = co_await openTo(p, "c.example");
    bool readEnded = false;
    asio::co_spawn(ex, waitReadableThenFlag(*quiet, readEnded), asio::detached);
    asio::steady_timer tick(ex, std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
    quiet->close();
    const mux::Frame end3 = co_await server().waitFor(isEnd(3));
    EXPECT_TRUE(end3.error);

    // 4: the server ended it first: nothing more to say.
    auto done = co_await openTo(p, "d.example");
    co_await server().end(4);
    const std::string doneGot = co_await readToEnd(*done);
    EXPECT_EQ(doneGot, "");
    done->close();
    auto marker = co_await openTo(p, "e.example");
    co_await server().waitFor(isNew(5));
    EXPECT_TRUE(server().ends(4).empty());
    EXPECT_TRUE(readEnded);
  }());
}

// Frames a well-behaved server never sends are dropped; an id that was never
// ours gets one End however often it comes, and only so many such ids are
// remembered. None of it touches the live sub-connection or the connection.
TEST_F(MuxPool, FramesOnIdsNotOpenAreAnsweredOnce) {
  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    auto live = co_await openTo(p, "live.example");
    auto ours = co_await openTo(p, "ours.example");
    auto theirs = co_await openTo(p, "theirs.example");
    ours->close();  // id 2: we ended it
    co_await server().waitFor(isEnd(2));
    co_await server().end(3);  // id 3: the server ended it
    co_await server().end(3);

    const char* wire[] = {
        "0004 0009 0201 0001 78",  // Keep on an id never opened, twice
        "0004 0009 0201 0001 78",
        "0004 0002 0201 0001 78",                        // Keep on the id we ended
        "0004 0003 0201 0001 78",                        // Keep on the id the server ended
        "0004 0002 0302",                                // End on the id we ended
        "000c 0028 0101 01 0050 01 7f000001 0002 6e6e",  // New from the server, id 40
        "000c 0001 0101 01 0050 01 7f000001 0002 6e6e",  // New from the server on the live id
        "0004 0000 0401 0002 6b6b",                      // KeepAlive with data
        // Keep on the live TCP id whose extra metadata looks like an XUDP address
        "000c 0001 0201 02 0035 01 08080404 0002 6f6b",
    };
    for (const char* w : wire) co_await server().sendRaw(w);
    for (std::uint16_t id = 1000; id < 1200; ++id) co_await server().keep(id, "z");
    co_await server().end(1);
    const std::string liveGot = co_await readToEnd(*live);
    EXPECT_EQ(liveGot, "ok");

    auto marker = co_await openTo(p, "marker.example");
    co_await server().waitFor(isNew(4));
    EXPECT_EQ(server().ends(9).size(), 1u);
    EXPECT_EQ(server().ends(40).size(), 1u);
    EXPECT_EQ(server().ends(2).size(), 1u);
    EXPECT_TRUE(server().ends(3).empty());
    EXPECT_TRUE(server().ends(0).empty());
    EXPECT_TRUE(server().ends(1).empty());
    // 9, 40 and the first of the flood fill the memory; the rest go unanswered.
    EXPECT_LE(server().count(mux::Status::End), 1u + 64u);
    EXPECT_GE(server().count(mux::Status::End), 1u + 2u);
    EXPECT_EQ(servers.size(), 1u);
  }());
}

// A target that cannot be framed takes neither an id nor a place.
TEST_F(MuxPool, OpenThatCannotBeFramedChangesNothing) {
  auto& p = pool(1);
  run([&]() -> asio::awaitable<void> {
    const std::string tooLong(300, 'a');
    for (const char* host : {"", tooLong.c_str()}) {
      bool refused = false;
      try {
        co_await openTo(p, host, "data");
      } catch (const boost::system::system_error&) {
        refused = true;
      }
      EXPECT_TRUE(refused) << host;
    }
    auto s = co_await openTo(p, "ok.example");
    auto opened = co_await server().waitFor(isNew(1));
    EXPECT_EQ(opened.destination->address.domain, "ok.example");
    EXPECT_EQ(servers.size(), 1u);
    EXPECT_EQ(server().frames.size(), 1u);
  }());
}

// A server that breaks the framing ends the connection and every
// sub-connection on it with an error; the pool dials anew.
TEST_F(MuxPool, BrokenServerStreamFailsItsSubConnections) {
  struct Case {
    const char* wire;
    bool thenClose;
  };
  const Case cases[] = {
      {"0201 0001 0201", false},                           // metadata over 512
      {"0009 0001 0100 01 0050 02 05 6162636465", false},  // address past the metadata
      {"0004 0001 0201 fff0 6162", true},                  // data cut by the end of the stream
      {"0004 0001 07 00", false},                          // unknown status
  };
  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      auto s = co_await openTo(p, "a.example");
      co_await server(i).waitFor(isNew(1));
      co_await server(i).sendRaw(cases[i].wire);
      if (cases[i].thenClose) server(i).close();
      EXPECT_TRUE(co_await readFails(*s)) << cases[i].wire;
    }
    EXPECT_EQ(servers.size(), std::size(cases));
  }());
}

mux::Frame udpKeep(std::uint16_t id, std::optional<mux::Destination> from, std::string_view data) {
  return mux::Frame{id, mux::Status::Keep, false, std::move(from), std::nullopt, bytes(data)};
}

mux::Destination udpAt(const char* host, std::uint16_t port) {
  return mux::Destination{mux::Network::Udp, core::Address::fromText(host), port};
}

asio::awaitable<void> sendTo(core::Datagrams& flow, const char* host, std::uint16_t port, const Bytes& payload) {
  const core::Target to{host, port};
  co_await flow.send(to, payload);
}

asio::awaitable<std::unique_ptr<core::Datagrams>> openUdpTo(mux::Pool& p, const char* host, std::uint16_t port,
                                                            std::optional<mux::GlobalId> id) {
  const core::Target target{host, port};
  co_return co_await p.openUdp(target, id);
}

// XUDP: the New frame names UDP and carries the global id; each datagram up
// names where it goes, each one down where it came from (the target's own
// address when the server names none, as servers without XUDP do).
TEST_F(MuxPool, XudpDatagramsCarryTheirAddressesBothWays) {
  auto& p = pool();
  const mux::GlobalId id{1, 2, 3, 4, 5, 6, 7, 8};
  run([&]() -> asio::awaitable<void> {
    auto flow = co_await openUdpTo(p, "192.0.2.53", 53, id);
    auto opened = co_await server().waitFor(isNew(1));
    EXPECT_EQ(opened.destination, udpAt("192.0.2.53", 53));
    EXPECT_EQ(opened.globalId, id);

    co_await sendTo(*flow, "198.51.100.7", 3478, bytes("one"));
    co_await sendTo(*flow, "198.51.100.7", 3478, Bytes());           // empty: dropped
    co_await sendTo(*flow, "198.51.100.7", 3478, Bytes(8191, 'x'));  // larger than servers take: dropped
    co_await sendTo(*flow, "2001:db8::9", 443, bytes("two"));
    auto up = co_await server().waitFor([](const mux::Frame& f) { return f.data == bytes("two"); });
    EXPECT_EQ(up.destination, udpAt("2001:db8::9", 443));
    std::vector<mux::Frame> keeps;
    for (const auto& f : server().frames)
      if (f.status == mux::Status::Keep) keeps.push_back(f);
    if (keeps.size() != 2u) throw std::runtime_error("one frame per datagram, the unfit ones dropped");
    EXPECT_EQ(keeps[0].destination, udpAt("198.51.100.7", 3478));
    EXPECT_EQ(keeps[0].data, bytes("one"));

    co_await server().send(udpKeep(1, udpAt("203.0.113.5", 5353), "back"));
    co_await server().send(udpKeep(1, std::nullopt, "plain"));
    auto first = co_await flow->receive();
    auto second = co_await flow->receive();
    if (!first || !second) throw std::runtime_error("datagrams missing");
    EXPECT_EQ(first->peer.host, "203.0.113.5");
    EXPECT_EQ(first->peer.port, 5353);
    EXPECT_EQ(first->payload, bytes("back"));
    EXPECT_EQ(second->peer.host, "192.0.2.53");
    EXPECT_EQ(second->peer.port, 53);
    EXPECT_EQ(second->payload, bytes("plain"));

    co_await server().end(1);
    EXPECT_FALSE(co_await flow->receive()) << "the server's End ends the flow";
  }());
}

// Without a global id (no source known) the sub-connection is plain Mux.Cool
// UDP: no id in New, no address in Keep.
TEST_F(MuxPool, UdpWithoutGlobalIdIsPlainMuxUdp) {
  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    auto flow = co_await openUdpTo(p, "192.0.2.53", 53, std::nullopt);
    co_await sendTo(*flow, "198.51.100.7", 3478, bytes("one"));
    auto up = co_await server().waitFor([](const mux::Frame& f) { return f.status == mux::Status::Keep; });
    EXPECT_FALSE(up.destination);
    EXPECT_FALSE(server().frames.front().globalId);
    flow->close();
    auto end = co_await server().waitFor(isEnd(1));
    EXPECT_FALSE(end.error);
  }());
}

// Datagrams for a UDP sub-connection nobody reads are dropped beyond a bound:
// a TCP sibling on the same connection still gets its bytes at once, and the
// UDP one is not ended for it.
TEST_F(MuxPool, UnreadUdpDropsDatagramsAndHoldsUpNobody) {
  auto& p = pool();
  run([&]() -> asio::awaitable<void> {
    auto flow = co_await openUdpTo(p, "192.0.2.53", 53, std::nullopt);
    auto tcp = co_await openTo(p, "b.example");
    co_await server().waitFor(isNew(2));
    const std::string big(8000, 'u');
    for (int i = 0; i < 300; ++i) co_await server().send(udpKeep(1, std::nullopt, big));
    co_await server().keep(2, "after");
    co_await server().end(2);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(co_await readToEnd(*tcp), "after");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSlowReaderLimit) << "the sibling waited for the UDP reader";
    std::size_t held = 0;
    for (;;) {
      co_await server().send(udpKeep(1, std::nullopt, "last"));
      auto d = co_await flow->receive();
      if (!d) throw std::runtime_error("the UDP flow ended");
      if (d->payload == bytes("last")) break;
      held += d->payload.size();
    }
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 256u * 1024u);
    EXPECT_TRUE(server().ends(1).empty());
  }());
}

}  // namespace
