#include "core/transport/mux_pool.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/datagrams.hpp"
#include "core/net/deadline.hpp"
#include "core/net/read_buffer.hpp"
#include "core/net/signal.hpp"
#include "core/outbound/udp_packets.hpp"
#include "core/transport/mux_frame.hpp"

namespace core::mux {

namespace {

constexpr std::size_t kSessionsPerLife = 128;
constexpr auto kIdleClose = std::chrono::seconds(16);
constexpr auto kIdleCheck = std::chrono::seconds(4);
// Uplink bytes that may wait for the underlying connection before writers wait.
constexpr std::size_t kMaxQueued = 512 * 1024;
// Reads of the underlying connection start at this size and grow while the
// downlink is busy.
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kLargestRead = 64 * 1024;
// Downlink bytes one sub-connection may hold before the reader stops reading;
// the protocol has no flow control, so a slow reader holds up its siblings
// until it catches up or is ended.
constexpr std::size_t kMaxBuffered = 1024 * 1024;
// Datagrams one UDP sub-connection may hold for its reader; more are dropped,
// so a slow UDP reader never holds up its siblings.
constexpr std::size_t kMaxUdpBuffered = 256 * 1024;
// Ids the server used that were never ours, each answered with one End; a
// confused server cannot make the memory of them grow past this.
constexpr std::size_t kMaxStrangers = 64;

[[noreturn]] void failWith(boost::system::errc::errc_t code, const char* text) {
  throw boost::system::system_error(make_error_code(code), text);
}

struct SessionState {
  explicit SessionState(const asio::any_io_executor& ex) : readable(ex) {}
  Bytes in;
  std::size_t at = 0;
  bool ended = false;
  bool failed = false;
  Signal readable;
  // A UDP sub-connection keeps whole datagrams instead of a byte stream, each
  // with the address it came from (the target's when the server names none).
  bool udp = false;
  Target target;
  std::deque<Datagram> packets;
  std::size_t packetBytes = 0;
};

}  // namespace

class Carrier : public std::enable_shared_from_this<Carrier> {
 public:
  Carrier(const asio::any_io_executor& ex, std::unique_ptr<Stream> stream, Clock& clock,
          std::chrono::steady_clock::duration slowReaderLimit)
      : ex_(ex),
        stream_(std::move(stream)),
        slowReaderLimit_(slowReaderLimit),
        writable_(ex),
        room_(ex),
        downRoom_(ex),
        idleTick_(clock, ex) {}

  void run() {
    asio::co_spawn(ex_, reader(shared_from_this()), asio::detached);
    asio::co_spawn(ex_, writer(shared_from_this()), asio::detached);
    asio::co_spawn(ex_, idleWatch(shared_from_this()), asio::detached);
  }

  bool usable(int concurrency) const {
    return !closed_ && sessions_.size() < static_cast<std::size_t>(concurrency) && opened_ < kSessionsPerLife;
  }
  bool closed() const { return closed_; }

  // Nothing changes until the New frame is ready to go: a target that cannot
  // be framed takes no id and no place.
  std::pair<std::uint16_t, std::shared_ptr<SessionState>> openSession(const Target& target, ByteView first) {
    Frame frame;
    frame.status = Status::New;
    frame.destination = Destination{Network::Tcp, Address::fromText(target.host), target.port};
    ByteView head = first.subspan(0, std::min(first.size(), kMaxTcpChunk));
    if (!head.empty()) frame.data = Bytes(head.begin(), head.end());
    return addSession(frame, first.subspan(head.size()), nullptr);
  }

  // A UDP sub-connection; with a global id it is XUDP, and its datagrams
  // carry their addresses both ways.
  std::pair<std::uint16_t, std::shared_ptr<SessionState>> openUdpSession(const Target& target,
                                                                         std::optional<GlobalId> globalId) {
    Frame frame;
    frame.status = Status::New;
    frame.destination = Destination{Network::Udp, Address::fromText(target.host), target.port};
    frame.globalId = globalId;
    return addSession(frame, ByteView(), &target);
  }

  // One datagram in one Keep frame; with `to`, the frame names its address.
  // UDP may lose packets, so a full queue drops it rather than wait.
  void sendPacket(std::uint16_t id, const std::optional<Destination>& to, ByteView payload) {
    if (closed_) failWith(boost::system::errc::connection_aborted, "соединение мультиплексора закрыто");
    if (queued_ > kMaxQueued) return;
    Frame frame;
    frame.sessionId = id;
    frame.status = Status::Keep;
    frame.destination = to;
    frame.data = Bytes(payload.begin(), payload.end());
    Bytes out;
    if (auto e = appendFrame(out, frame)) failWith(boost::system::errc::invalid_argument, e->text().c_str());
    enqueue(std::move(out));
  }

  asio::awaitable<void> send(std::uint16_t id, ByteView data) {
    Bytes out;
    appendTcpData(out, id, data);
    enqueue(std::move(out));
    while (queued_ > kMaxQueued && !closed_) co_await room_.wait();
    if (closed_) failWith(boost::system::errc::connection_aborted, "соединение мультиплексора закрыто");
  }

  // Our side ends the sub-connection: tell the server, with the error bit
  // when our side failed, and forget the session.
  void endSession(std::uint16_t id, bool failed) {
    if (sessions_.erase(id) == 0 || closed_) return;
    sendEnd(id, failed);
    downRoom_.notify();
  }

  // A reader took downlink; the carrier's reader may be waiting for room.
  void consumed() { downRoom_.notify(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    stream_->close();
    for (auto& [id, s] : sessions_) {
      s->ended = true;
      s->failed = true;
      s->readable.notify();
    }
    sessions_.clear();
    writable_.notify();
    room_.notify();
    downRoom_.notify();
    idleTick_.cancel();
  }

 private:
  std::pair<std::uint16_t, std::shared_ptr<SessionState>> addSession(Frame& frame, ByteView rest,
                                                                     const Target* udpTarget) {
    if (closed_) failWith(boost::system::errc::connection_aborted, "соединение мультиплексора закрыто");
    const std::uint16_t id = nextId_;
    frame.sessionId = id;
    Bytes out;
    if (auto e = appendFrame(out, frame)) failWith(boost::system::errc::invalid_argument, e->text().c_str());
    appendTcpData(out, id, rest);
    auto state = std::make_shared<SessionState>(ex_);
    if (udpTarget) {
      state->udp = true;
      state->target = *udpTarget;
    }
    ++nextId_;
    ++opened_;
    sessions_[id] = state;
    enqueue(std::move(out));
    return {id, state};
  }

  void enqueue(Bytes frames) {
    queued_ += frames.size();
    out_.push_back(std::move(frames));
    writable_.notify();
  }

  static asio::awaitable<void> writer(std::shared_ptr<Carrier> self) {
    Bytes batch;
    try {
      while (!self->closed_) {
        if (self->out_.empty()) {
          co_await self->writable_.wait();
          continue;
        }
        batch.clear();
        for (auto& b : self->out_) batch.insert(batch.end(), b.begin(), b.end());
        self->out_.clear();
        co_await self->stream_->write(bufferOf(batch));
        self->queued_ -= std::min(self->queued_, batch.size());
        self->room_.notify();
      }
    } catch (const std::exception&) {
    }
    self->close();
  }

  static asio::awaitable<void> reader(std::shared_ptr<Carrier> self) {
    ReadBuffer buf(kFirstRead, kLargestRead);
    FrameDecoder decoder([carrier = self.get()](std::uint16_t id) {
      auto it = carrier->sessions_.find(id);
      return it != carrier->sessions_.end() && it->second->udp;
    });
    try {
      for (;;) {
        auto into = co_await buf.takeFor(*self->stream_);
        std::size_t n = co_await self->stream_->readSome(into);
        if (n == 0 || self->closed_) break;
        decoder.feed(ByteView(buf.data(), n));
        buf.used(n);
        for (;;) {
          auto frame = decoder.next();
          if (!frame) failWith(boost::system::errc::protocol_error, "ошибка в кадре мультиплексора");
          if (!*frame) break;
          co_await self->deliver(**frame);
        }
      }
    } catch (const std::exception&) {
    }
    self->close();
  }

  asio::awaitable<void> deliver(Frame& frame) {
    if (frame.status == Status::KeepAlive) co_return;
    auto it = sessions_.find(frame.sessionId);
    if (frame.status == Status::New || it == sessions_.end()) {
      // The server never opens sub-connections, and frames for one that has
      // ended are late: their data is dropped. Its End went out already (or
      // came from the server); an id that was never ours gets one End.
      if (frame.status != Status::End && !wasOpened(frame.sessionId)) answerStranger(frame.sessionId);
      co_return;
    }
    auto state = it->second;
    if (state->udp) {
      deliverPacket(*state, frame);
    } else if (frame.data && !frame.data->empty()) {
      if (state->in.empty()) state->in = std::move(*frame.data);
      else state->in.insert(state->in.end(), frame.data->begin(), frame.data->end());
      state->readable.notify();
    }
    if (frame.status == Status::End) {
      state->ended = true;
      state->failed = frame.error;
      sessions_.erase(it);
      state->readable.notify();
      co_return;
    }
    if (!full(*state)) co_return;
    Deadline limit(
        ex_, slowReaderLimit_, [this] { downRoom_.notify(); }, idleTick_.clock());
    while (!closed_ && !state->ended && full(*state)) {
      if (limit.expired()) {
        endSlow(frame.sessionId, *state);
        co_return;
      }
      co_await downRoom_.wait();
    }
  }

  static void deliverPacket(SessionState& state, Frame& frame) {
    if (!frame.data || frame.data->empty()) return;
    if (state.packetBytes + frame.data->size() > kMaxUdpBuffered) return;
    Target from = state.target;
    if (frame.destination) from = Target{frame.destination->address.text(), frame.destination->port};
    state.packetBytes += frame.data->size();
    state.packets.push_back(Datagram{std::move(from), std::move(*frame.data)});
    state.readable.notify();
  }

  static bool full(const SessionState& s) { return s.in.size() - s.at > kMaxBuffered; }

  // A reader that leaves its downlink untaken would stop every sibling: the
  // sub-connection ends with an error on both sides, the connection lives on.
  void endSlow(std::uint16_t id, SessionState& state) {
    sessions_.erase(id);
    sendEnd(id, true);
    state.in = Bytes();
    state.at = 0;
    state.ended = true;
    state.failed = true;
    state.readable.notify();
  }

  bool wasOpened(std::uint16_t id) const { return id >= 1 && id < nextId_; }

  void answerStranger(std::uint16_t id) {
    if (strangers_.size() >= kMaxStrangers || !strangers_.insert(id).second) return;
    sendEnd(id, false);
  }

  void sendEnd(std::uint16_t id, bool failed) {
    Frame end;
    end.sessionId = id;
    end.status = Status::End;
    end.error = failed;
    Bytes out;
    appendFrame(out, end);
    enqueue(std::move(out));
  }

  static asio::awaitable<void> idleWatch(std::shared_ptr<Carrier> self) {
    auto& tick = self->idleTick_;
    auto emptySince = tick.clock().now();
    while (!self->closed_) {
      tick.expiresAfter(kIdleCheck);
      co_await tick.wait();
      auto now = tick.clock().now();
      if (!self->sessions_.empty()) {
        emptySince = now;
      } else if (now - emptySince >= kIdleClose || self->opened_ >= kSessionsPerLife) {
        self->close();
      }
    }
  }

  asio::any_io_executor ex_;
  std::unique_ptr<Stream> stream_;
  std::chrono::steady_clock::duration slowReaderLimit_;
  std::map<std::uint16_t, std::shared_ptr<SessionState>> sessions_;
  std::set<std::uint16_t> strangers_;
  std::uint16_t nextId_ = 1;
  std::size_t opened_ = 0;
  std::deque<Bytes> out_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  Signal writable_;  // the writer has frames to send
  Signal room_;      // the queue went below its limit
  Signal downRoom_;  // a sub-connection took some of its downlink
  Timer idleTick_;
};

namespace {

class SessionStream final : public Stream {
 public:
  SessionStream(std::shared_ptr<Carrier> carrier, std::uint16_t id, std::shared_ptr<SessionState> state)
      : carrier_(std::move(carrier)), id_(id), state_(std::move(state)) {}
  ~SessionStream() override { close(); }

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    co_await waitReadable();
    if (state_->in.size() > state_->at) {
      const bool wasFull = state_->in.size() - state_->at > kMaxBuffered;
      std::size_t n = std::min(into.size(), state_->in.size() - state_->at);
      std::memcpy(into.data(), state_->in.data() + state_->at, n);
      state_->at += n;
      const bool nowFull = state_->in.size() - state_->at > kMaxBuffered;
      if (state_->at == state_->in.size()) {
        state_->in = Bytes();
        state_->at = 0;
      }
      if (wasFull && !nowFull) carrier_->consumed();
      co_return n;
    }
    if (state_->failed) failWith(boost::system::errc::connection_reset, "подключение через мультиплексор оборвано");
    co_return 0;
  }

  bool readable() override { return state_->in.size() > state_->at || state_->ended; }
  asio::awaitable<void> waitReadable() override {
    Busy busy(waiting_);
    while (!readable()) co_await state_->readable.wait();
  }

  asio::awaitable<void> write(asio::const_buffer data) override {
    if (state_->ended) failWith(boost::system::errc::broken_pipe, "подключение через мультиплексор закрыто");
    Busy busy(waiting_);
    co_await carrier_->send(id_, ByteView(static_cast<const std::uint8_t*>(data.data()), data.size()));
  }

  // The server resets the destination on an End with the error bit and
  // finishes it on a plain one. A close that cuts off a read or write in
  // progress is a failure too.
  void close() override { end(waiting_ > 0); }
  void abort() override { end(true); }

 private:
  void end(bool failed) {
    if (closedHere_) return;
    closedHere_ = true;
    bool wasOpen = !state_->ended;
    state_->ended = true;
    state_->readable.notify();
    if (wasOpen) carrier_->endSession(id_, failed);
  }

  struct Busy {
    explicit Busy(int& count) : count_(count) { ++count_; }
    ~Busy() { --count_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    int& count_;
  };

  std::shared_ptr<Carrier> carrier_;
  std::uint16_t id_;
  std::shared_ptr<SessionState> state_;
  bool closedHere_ = false;
  int waiting_ = 0;  // reads and writes in progress
};

// A UDP sub-connection: one datagram per Keep frame. With XUDP each one
// names its address, so one sub-connection reaches any peer (full cone).
class UdpSession final : public Datagrams {
 public:
  UdpSession(std::shared_ptr<Carrier> carrier, std::uint16_t id, std::shared_ptr<SessionState> state, bool xudp)
      : carrier_(std::move(carrier)), id_(id), state_(std::move(state)), xudp_(xudp) {}
  ~UdpSession() override { close(); }

  asio::awaitable<void> send(const Target& to, ByteView payload) override {
    if (state_->ended) failWith(boost::system::errc::broken_pipe, "поток UDP через мультиплексор закрыт");
    // The same bounds as UDP on a VLESS connection of its own: servers drop
    // what is larger, and some take a larger frame for a broken stream.
    if (!vless::fitsUdpPacket(payload.size())) co_return;
    std::optional<Destination> address;
    if (xudp_) address = Destination{Network::Udp, Address::fromText(to.host), to.port};
    carrier_->sendPacket(id_, address, payload);
  }

  asio::awaitable<std::optional<Datagram>> receive() override {
    while (state_->packets.empty() && !state_->ended) co_await state_->readable.wait();
    if (!state_->packets.empty()) {
      Datagram d = std::move(state_->packets.front());
      state_->packets.pop_front();
      state_->packetBytes -= d.payload.size();
      co_return d;
    }
    if (state_->failed && !closedHere_)
      failWith(boost::system::errc::connection_reset, "поток UDP через мультиплексор оборван");
    co_return std::nullopt;
  }

  void close() override {
    if (closedHere_) return;
    closedHere_ = true;
    bool wasOpen = !state_->ended;
    state_->ended = true;
    state_->readable.notify();
    if (wasOpen) carrier_->endSession(id_, false);
  }

 private:
  std::shared_ptr<Carrier> carrier_;
  std::uint16_t id_;
  std::shared_ptr<SessionState> state_;
  bool xudp_;
  bool closedHere_ = false;
};

}  // namespace

Pool::~Pool() { closeAll(); }

asio::awaitable<std::shared_ptr<Carrier>> Pool::carrier() {
  if (closed_) failWith(boost::system::errc::operation_canceled, "мультиплексор закрыт");
  std::erase_if(carriers_, [](const auto& c) { return c->closed(); });
  for (auto& c : carriers_)
    if (c->usable(concurrency_)) co_return c;
  auto stream = co_await dial_();
  if (closed_) {
    stream->close();
    failWith(boost::system::errc::operation_canceled, "мультиплексор закрыт");
  }
  auto ex = co_await asio::this_coro::executor;
  auto carrier = std::make_shared<Carrier>(ex, std::move(stream), clock_, slowReaderLimit_);
  carrier->run();
  carriers_.push_back(carrier);
  co_return carrier;
}

asio::awaitable<std::unique_ptr<Stream>> Pool::open(const Target& target, ByteView first) {
  auto c = co_await carrier();
  auto [id, state] = c->openSession(target, first);
  co_return std::make_unique<SessionStream>(c, id, state);
}

asio::awaitable<std::unique_ptr<Datagrams>> Pool::openUdp(const Target& target, std::optional<GlobalId> globalId) {
  auto c = co_await carrier();
  const bool xudp = globalId.has_value();
  auto [id, state] = c->openUdpSession(target, globalId);
  co_return std::make_unique<UdpSession>(c, id, state, xudp);
}

void Pool::closeAll() {
  closed_ = true;
  closeCarriers();
}

void Pool::closeCarriers() {
  for (auto& c : carriers_) c->close();
  carriers_.clear();
}

}  // namespace core::mux
