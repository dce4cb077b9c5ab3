#include "core/inbound/http_inbound.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/inbound/http_proxy.hpp"
#include "core/inbound/http_replies.hpp"
#include "core/inbound/http_request.hpp"
#include "core/inbound/http_response.hpp"
#include "core/inbound/proxy_auth.hpp"
#include "core/net/deadline.hpp"
#include "core/net/relay.hpp"
#include "core/net/tcp_stream.hpp"
#include "core/routing/sniff.hpp"

namespace core::http {

namespace {

using namespace std::chrono_literals;

// A client may think this long between requests on one connection.
constexpr auto kRequestWait = 300s;
// A server may stay silent this long in the middle of an answer.
constexpr auto kAnswerWait = 300s;
// Sniffing waits this long for the first bytes of a tunnel, and keeps this many.
constexpr auto kSniffWait = 200ms;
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

std::string_view text(const Bytes& b, std::size_t n) { return {reinterpret_cast<const char*>(b.data()), n}; }

ByteView bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class Connection {
 public:
  Connection(asio::ip::tcp::socket socket, const InboundContext& ctx)
      : ctx_(ctx), client_(std::move(socket), ctx.uplink, ctx.downlink), live_(ctx.live.add(&client_)) {}
  ~Connection() { ctx_.live.remove(live_); }

  asio::awaitable<void> run() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      RequestReader reader;
      auto status = buffered_.empty() ? RequestReader::Status::needMore : reader.feed(buffered_);
      {
        Deadline wait(ex, kRequestWait, [this] { client_.close(); });
        while (status == RequestReader::Status::needMore) {
          std::size_t n = co_await client_.readSome(asio::buffer(buf_));
          if (n == 0) co_return;
          status = reader.feed(text(buf_, n));
        }
      }
      if (status == RequestReader::Status::failed) co_return co_await reply(kBadRequest);
      if (!authorized(reader.head().headers, ctx_.settings.accounts)) co_return co_await reply(kProxyAuthRequired);
      auto request = readProxyRequest(reader.head());
      if (!request) co_return co_await reply(kBadRequest);
      buffered_ = std::string(reader.rest());
      if (request->tunnel) co_return co_await tunnel(*request);
      if (!co_await forward(*request, reader.head().method == "HEAD")) co_return;
    }
  }

 private:
  asio::awaitable<void> reply(std::string_view answer) {
    co_await client_.write(asio::buffer(answer));
    client_.finishWrite();
  }

  Outbound* route(const Target& target, std::optional<std::string_view> sniffed) {
    const std::string& tag = ctx_.router.route(
        {ctx_.settings.tag, routing::Network::tcp, target.host, target.port, sniffed});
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
      if (ctx_.warn) ctx_.warn(std::string("соединение с ") + target.host + ":" + std::to_string(target.port) +
                               " не установлено: " + e.what());
    }
    co_return nullptr;
  }

  // The first bytes of a tunnel, read within the sniffing wait, and the name
  // they give.
  asio::awaitable<std::optional<std::string>> sniff() {
    const auto& s = ctx_.settings.sniffing;
    if (!s.enabled || (!s.http && !s.tls)) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    Deadline wait(ex, kSniffWait, [this] { client_.cancelRead(); });
    for (;;) {
      auto found = sniff::sniffHost(buffered_, s.http, s.tls);
      if (found.outcome == sniff::Outcome::found) co_return found.name;
      if (found.outcome == sniff::Outcome::none || buffered_.size() >= kSniffBytes || wait.expired()) break;
      std::size_t n = 0;
      try {
        n = co_await client_.readSome(asio::buffer(buf_.data(), std::min(buf_.size(), kSniffBytes - buffered_.size())));
      } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
      }
      if (n == 0) break;
      buffered_.append(text(buf_, n));
    }
    co_return std::nullopt;
  }

  asio::awaitable<void> tunnel(const ProxyRequest& request) {
    co_await client_.write(asio::buffer(kConnectionEstablished));
    auto name = co_await sniff();
    // The relay has buffers of its own; a tunnel may stay open for hours.
    buf_ = Bytes();
    auto up = co_await dial(route(request.target, name), request.target, bytesOf(buffered_));
    if (!up) co_return;
    buffered_ = std::string();
    live_->upstream = up.get();
    co_await relay(client_, *up);
    live_->upstream = nullptr;
    up->close();
  }

  // One request and its answer; true when the client's connection stays
  // open for the next one.
  asio::awaitable<bool> forward(const ProxyRequest& request, bool headRequest) {
    std::optional<std::string> name;
    if (ctx_.settings.sniffing.enabled && ctx_.settings.sniffing.http) {
      auto found = sniff::sniffHttp(request.upstreamHead);
      if (found.outcome == sniff::Outcome::found) name = found.name;
    }
    auto up = co_await dial(route(request.target, name), request.target, bytesOf(request.upstreamHead));
    if (!up) {
      co_await reply(kServiceUnavailable);
      co_return false;
    }
    live_->upstream = up.get();
    bool keep = false;
    try {
      bool sent = co_await sendBody(request, *up);
      bool answered = sent && co_await answer(*up, headRequest);
      keep = answered && request.keepAlive;
    } catch (const std::exception&) {
      keep = false;
    }
    live_->upstream = nullptr;
    up->close();
    if (!keep) client_.finishWrite();
    co_return keep;
  }

  // The request body from the client to the server, however the client's
  // writes cut it; what follows it stays for the next request.
  asio::awaitable<bool> sendBody(const ProxyRequest& request, Stream& up) {
    BodyScanner body(request.body);
    auto ex = co_await asio::this_coro::executor;
    Deadline wait(ex, kRequestWait, [this] { client_.close(); });
    for (;;) {
      auto taken = body.take(buffered_);
      if (!taken) co_return false;
      if (*taken > 0) co_await up.write(asio::buffer(buffered_.data(), *taken));
      buffered_.erase(0, *taken);
      if (body.done()) co_return true;
      std::size_t n = co_await client_.readSome(asio::buffer(buf_));
      if (n == 0) co_return false;
      buffered_.append(text(buf_, n));
    }
  }

  // The server's answer to the client; true when it ended where its framing
  // says, so the client's connection can carry another request.
  asio::awaitable<bool> answer(Stream& up, bool headRequest) {
    auto ex = co_await asio::this_coro::executor;
    std::string in;
    auto readMore = [&]() -> asio::awaitable<bool> {
      Deadline wait(ex, kAnswerWait, [&up] { up.close(); });
      std::size_t n = co_await up.readSome(asio::buffer(buf_));
      in.append(text(buf_, n));
      co_return n > 0;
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
      if (framing->untilClose) {
        co_await client_.write(asio::buffer(in));
        in.clear();
        while (co_await readMore()) {
          co_await client_.write(asio::buffer(in));
          in.clear();
        }
        co_return false;
      }
      co_await client_.write(asio::buffer(in.data(), **length));
      in.erase(0, **length);
      if (framing->interim) continue;
      BodyScanner body(framing->body);
      for (;;) {
        auto taken = body.take(in);
        if (!taken) co_return false;
        if (*taken > 0) co_await client_.write(asio::buffer(in.data(), *taken));
        in.erase(0, *taken);
        if (body.done()) co_return !framing->closes;
        if (!co_await readMore()) co_return false;
      }
    }
  }

  const InboundContext& ctx_;
  ClientStream client_;
  LiveConnections::Handle live_;
  std::string buffered_;
  Bytes buf_ = Bytes(16 * 1024);
};

}  // namespace

asio::awaitable<void> serveClient(asio::ip::tcp::socket socket, const InboundContext& ctx) {
  Connection connection(std::move(socket), ctx);
  try {
    co_await connection.run();
  } catch (const std::exception&) {
    // Only this client's connection ends; its peer has gone or broke the protocol.
  }
}

}  // namespace core::http
