#include "core/inbound/http_inbound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/inbound/http_proxy.hpp"
#include "core/inbound/http_replies.hpp"
#include "core/inbound/http_request.hpp"
#include "core/inbound/http_response.hpp"
#include "core/inbound/idle_watch.hpp"
#include "core/inbound/proxy_auth.hpp"
#include "core/net/deadline.hpp"
#include "core/net/read_buffer.hpp"
#include "core/net/relay.hpp"
#include "core/net/signal.hpp"
#include "core/net/tcp_stream.hpp"
#include "core/routing/route_sniffed.hpp"
#include "core/routing/sniff.hpp"

namespace core::http {

namespace {

// Reads of a request's head and body, and of the server's answer, go through
// buffers of this size, taken only while bytes are there to read.
constexpr std::size_t kReadSize = 16 * 1024;
// Sniffing keeps at most this many first bytes of a tunnel.
constexpr std::size_t kSniffBytes = 16 * 1024;

// The client's connection, counted for the statistics.
class ClientStream final : public Stream {
 public:
  ClientStream(asio::ip::tcp::socket socket, std::atomic<std::uint64_t>* uplink, std::atomic<std::uint64_t>* downlink)
      : tcp_(std::move(socket)), uplink_(uplink), downlink_(downlink) {}

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    std::size_t n = co_await tcp_.readSome(into);
    if (uplink_) *uplink_ += n;
    co_return n;
  }
  bool readable() override { return tcp_.readable(); }
  asio::awaitable<void> waitReadable() override { co_await tcp_.waitReadable(); }
  asio::awaitable<void> write(asio::const_buffer data) override {
    co_await tcp_.write(data);
    if (downlink_) *downlink_ += data.size();
  }
  void finishWrite() override { tcp_.finishWrite(); }
  void close() override { tcp_.close(); }
  void abort() override { tcp_.abort(); }
  // Ends a pending read without closing the connection.
  void cancelRead() {
    boost::system::error_code ignored;
    tcp_.socket().cancel(ignored);
  }

 private:
  TcpStream tcp_;
  std::atomic<std::uint64_t>* uplink_;
  std::atomic<std::uint64_t>* downlink_;
};

std::string_view text(const std::uint8_t* b, std::size_t n) { return {reinterpret_cast<const char*>(b), n}; }

ByteView bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class Connection {
 public:
  Connection(asio::ip::tcp::socket socket, const InboundContext& ctx)
      : ctx_(ctx), client_(std::move(socket), ctx.uplink, ctx.downlink), live_(ctx.live.add(&client_)) {
    ++ctx_.clients;
  }
  ~Connection() {
    --ctx_.clients;
    ctx_.live.remove(live_);
  }

  asio::awaitable<void> run() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      RequestReader reader;
      auto status = RequestReader::Status::needMore;
      if (!buffered_.empty()) {
        status = reader.feed(buffered_);
        buffered_ = std::string();
      } else if (!client_.readable()) {
        // Between requests the connection holds no buffer, only this wait.
        buffered_ = std::string();
        in_ = ReadBuffer(kReadSize, kReadSize);
        Deadline idle(ex, ctx_.limits.requestIdle, [this] { client_.close(); });
        co_await client_.waitReadable();
      }
      {
        Deadline head(ex, ctx_.limits.headTime, [this] { client_.close(); });
        while (status == RequestReader::Status::needMore) {
          std::size_t n = co_await readClient();
          if (n == 0) co_return;
          status = reader.feed(text(in_.data(), n));
        }
      }
      if (status == RequestReader::Status::failed)
        co_return co_await reply(reader.tooLarge() ? kHeaderFieldsTooLarge : kBadRequest);
      if (!authorized(reader.head().headers, ctx_.settings.accounts)) co_return co_await reply(kProxyAuthRequired);
      auto request = readProxyRequest(reader.head());
      if (!request) co_return co_await reply(kBadRequest);
      buffered_ = std::string(reader.rest());
      if (request->tunnel) co_return co_await tunnel(*request);
      if (!co_await forward(*request, reader.head())) co_return;
    }
  }

 private:
  asio::awaitable<void> reply(std::string_view answer) {
    co_await client_.write(asio::buffer(answer));
    client_.finishWrite();
  }

  // Some bytes of the client into in_, taken once they are there; 0 at the
  // end of the stream or once reads are stopped.
  asio::awaitable<std::size_t> readClient(std::size_t most = kReadSize) {
    auto into = co_await in_.takeFor(client_);
    if (readsStopped_) co_return 0;
    co_return co_await client_.readSome(asio::buffer(into.data(), std::min(into.size(), most)));
  }

  // Ends a pending readClient without closing the connection. The flag
  // covers the wait for bytes, which a cancel only wakes.
  void stopReads() {
    readsStopped_ = true;
    client_.cancelRead();
  }

  Outbound* route(const Target& target, const sniff::Sniffed& sniffed) {
    const std::string& tag = routing::routeSniffed(ctx_.router, ctx_.settings.tag, target, sniffed);
    auto it = ctx_.outbounds.find(tag);
    return it == ctx_.outbounds.end() ? nullptr : it->second;
  }

  asio::awaitable<std::unique_ptr<Stream>> dial(Outbound* out, const Target& target, ByteView first) {
    // A connection the closing instance has already ended dials nothing
    // more, or the dial would keep the instance's thread alive.
    if (!out || ctx_.live.closing()) co_return nullptr;
    try {
      auto up = co_await out->dial(target, first);
      if (up && ctx_.live.closing()) {
        up->close();
        up.reset();
      }
      co_return up;
    } catch (const std::exception& e) {
      if (ctx_.warn)
        ctx_.warn(std::string("соединение с ") + target.host + ":" + std::to_string(target.port) +
                  " не установлено: " + e.what());
    }
    co_return nullptr;
  }

  // The first bytes of a tunnel, read within the sniffing wait, and what they
  // say about the name.
  asio::awaitable<sniff::Sniffed> sniff() {
    const auto& s = ctx_.settings.sniffing;
    if (!s.enabled || (!s.http && !s.tls)) co_return sniff::Sniffed{};
    auto ex = co_await asio::this_coro::executor;
    Deadline wait(ex, ctx_.limits.sniffWait, [this] { stopReads(); });
    for (;;) {
      auto found = sniff::sniffHost(buffered_, s.http, s.tls);
      if (found.outcome != sniff::Outcome::needMore) {
        readsStopped_ = false;
        co_return found;
      }
      if (buffered_.size() >= kSniffBytes || wait.expired()) break;
      std::size_t n = 0;
      try {
        n = co_await readClient(kSniffBytes - buffered_.size());
      } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
      }
      if (n == 0) break;
      buffered_.append(text(in_.data(), n));
    }
    readsStopped_ = false;
    co_return sniff::Sniffed{};
  }

  asio::awaitable<void> tunnel(const ProxyRequest& request) {
    co_await client_.write(asio::buffer(kConnectionEstablished));
    auto sniffed = co_await sniff();
    // The relay has buffers of its own; a tunnel may stay open for hours.
    in_ = ReadBuffer(kReadSize, kReadSize);
    auto up = co_await dial(route(request.target, sniffed), request.target, bytesOf(buffered_));
    if (!up) co_return;
    buffered_ = std::string();
    live_->upstream = up.get();
    co_await relay(client_, *up);
    live_->upstream = nullptr;
    up->close();
  }

  // The request body on its way while the answer comes back.
  struct Upload {
    explicit Upload(const asio::any_io_executor& ex) : finished(ex) {}
    bool done = false;
    bool ok = false;
    Signal finished;
  };

  // One request and its answer; true when the client's connection stays
  // open for the next one. The body goes up while the answer comes down, as
  // a server may answer before it has read the body: at once with 100
  // Continue to a client that waits for it (Expect: 100-continue, passed on
  // since only the server knows whether it wants the body), or with a final
  // answer that refuses it.
  asio::awaitable<bool> forward(const ProxyRequest& request, const RequestHead& head) {
    sniff::Sniffed sniffed;
    if (ctx_.settings.sniffing.enabled && ctx_.settings.sniffing.http) sniffed = sniff::sniffHttp(request.upstreamHead);
    auto up = co_await dial(route(request.target, sniffed), request.target, bytesOf(request.upstreamHead));
    if (!up) {
      co_await reply(kServiceUnavailable);
      co_return false;
    }
    live_->upstream = up.get();
    auto ex = co_await asio::this_coro::executor;
    IdleWatch idle(ex, ctx_.limits.transferIdle, [this, &up] {
      up->abort();
      client_.close();
    });
    Upload upload(ex);
    if (request.body.kind == BodyFraming::Kind::none) {
      upload.done = upload.ok = true;
    } else {
      asio::co_spawn(ex, sendBody(request.body, *up, idle, upload), asio::detached);
    }
    bool answered = false;
    try {
      answered = co_await answer(*up, request, head, idle, upload);
    } catch (const std::exception&) {
      // Either side broke off mid-answer: the server is told the exchange failed.
      up->abort();
    }
    if (!upload.done) {
      // The server answered without the whole body: where the next request
      // would start is unknown, so the connection ends after the answer.
      up->close();
      stopReads();
      while (!upload.done) co_await upload.finished.wait();
    }
    live_->upstream = nullptr;
    up->close();
    bool keep = answered && upload.ok && request.keepAlive;
    if (!keep) client_.finishWrite();
    co_return keep;
  }

  // The request body from the client to the server, however the client's
  // writes cut it; what follows it stays for the next request.
  asio::awaitable<void> sendBody(BodyFraming framing, Stream& up, IdleWatch& idle, Upload& upload) {
    bool ok = false;
    try {
      BodyScanner body(framing);
      for (;;) {
        auto taken = body.take(buffered_);
        if (!taken) break;
        if (*taken > 0) {
          co_await up.write(asio::buffer(buffered_.data(), *taken));
          idle.touch();
        }
        buffered_.erase(0, *taken);
        if (body.done()) {
          ok = true;
          break;
        }
        std::size_t n = co_await readClient();
        if (n == 0) break;
        idle.touch();
        buffered_.append(text(in_.data(), n));
      }
    } catch (const std::exception&) {
      ok = false;
    }
    // A server waiting for the rest of a body that will not come would
    // never answer.
    if (!ok) up.abort();
    upload.ok = ok;
    upload.done = true;
    upload.finished.notify();
  }

  // The server's answer to the client; true when it ended where its framing
  // says and the client was told its connection stays, so that it can carry
  // another request.
  asio::awaitable<bool> answer(Stream& up, const ProxyRequest& request, const RequestHead& head, IdleWatch& idle,
                               const Upload& upload) {
    bool headRequest = head.method == "HEAD";
    bool http10Client = head.version == "HTTP/1.0";
    ReadBuffer buf(kReadSize, kReadSize);
    std::string in;
    auto readMore = [&]() -> asio::awaitable<bool> {
      auto into = co_await buf.takeFor(up);
      std::size_t n = co_await up.readSome(into);
      idle.touch();
      in.append(text(buf.data(), n));
      co_return n > 0;
    };
    auto pass = [&](std::string_view bytes) -> asio::awaitable<void> {
      co_await client_.write(asio::buffer(bytes));
      idle.touch();
    };
    for (;;) {
      auto length = responseHeadLength(in);
      if (!length) co_return false;
      if (!*length) {
        if (!co_await readMore()) co_return false;
        continue;
      }
      auto framing = readResponseFraming(std::string_view(in).substr(0, **length), headRequest);
      if (!framing) co_return false;
      // A body still on its way when the final answer comes may never be
      // sent whole: the connection cannot be trusted with another request.
      bool stays = request.keepAlive && !framing->closes && !framing->untilClose && (framing->interim || upload.done);
      co_await pass(clientResponseHead(std::string_view(in).substr(0, **length), *framing, stays, http10Client));
      in.erase(0, **length);
      if (framing->untilClose) {
        while (!in.empty() || co_await readMore()) {
          co_await pass(in);
          in.clear();
        }
        co_return false;
      }
      if (framing->interim) continue;
      BodyScanner body(framing->body);
      for (;;) {
        auto taken = body.take(in);
        if (!taken) co_return false;
        if (*taken > 0) co_await pass(std::string_view(in).substr(0, *taken));
        in.erase(0, *taken);
        if (body.done()) co_return stays;
        if (!co_await readMore()) co_return false;
      }
    }
  }

  const InboundContext& ctx_;
  ClientStream client_;
  LiveConnections::Handle live_;
  std::string buffered_;
  ReadBuffer in_ = ReadBuffer(kReadSize, kReadSize);
  bool readsStopped_ = false;
};

}  // namespace

asio::awaitable<void> serveClient(asio::ip::tcp::socket socket, const InboundContext& ctx) {
  if (ctx.clients >= ctx.limits.maxClients) {
    // Written only if the socket takes it at once, so a refused client
    // cannot hold anything here.
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kServiceUnavailable), ignored);
    socket.close(ignored);
    co_return;
  }
  Connection connection(std::move(socket), ctx);
  try {
    co_await connection.run();
  } catch (const std::exception&) {
    // Only this client's connection ends; its peer has gone or broke the protocol.
  }
}

}  // namespace core::http
