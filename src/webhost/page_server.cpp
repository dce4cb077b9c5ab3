/*
 * Serves static answers and, with an extension, one WebSocket endpoint, all from a single thread
 * running an io_context. start() binds a loopback port and launches the accept coroutine, which
 * gives each connection a coroutine of its own; that one answers HTTP requests in a loop until an
 * admitted upgrade turns the connection into a Session. Outgoing messages take the opposite path:
 * a Handle posts them from whatever thread it is used on, and the Session queues them and writes
 * one at a time. Life, shared by the server and its handles, tells the handles when the context
 * may no longer be touched.
 */
#include "webhost/page_server.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "webhost/static_files.hpp"

namespace webhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Makes a co_await put its failure into ec instead of throwing. ec is kept by reference, so it
// must live until the operation ends.
auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// A browser's request head is a few kilobytes; a page never sends a body.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(30);

// Whether the server still runs: handles that the host keeps may outlive it,
// and must not reach a context that is gone.
struct Life {
  std::mutex mu;
  bool running = true;
};

// One WebSocket connection with its queue of outgoing texts. The queue and flags have no lock, so
// they are touched on the server's thread only. Coroutines and posted functions keep the session
// alive; a Handle refers to it weakly.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(websocket::stream<beast::tcp_stream> ws) : ws_(std::move(ws)) {}

  asio::any_io_executor executor() { return ws_.get_executor(); }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }
  bool closing() const { return closing_; }

  // On the server's thread.
  void push(std::string text) {
    if (closing_) return;
    out_.push_back(std::move(text));
    flush();
  }
  void requestClose(std::uint16_t code, std::string reason) {
    // The first request wins: a later one changes neither code nor reason, and push() drops
    // whatever comes after it.
    if (closing_) return;
    closing_ = true;
    close_.code = code;
    close_.reason = std::move(reason);
    flush();
  }

 private:
  // A WebSocket stream allows one write at a time, so a single write coroutine drains the queue.
  // Text pushed while it is suspended is picked up by its loop.
  void flush() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), write(shared_from_this()), asio::detached);
  }

  // Static, with the session passed as a shared_ptr, so that the coroutine's frame owns what it
  // works on across each suspension.
  static asio::awaitable<void> write(std::shared_ptr<Session> self) {
    error_code ec;
    while (!self->out_.empty()) {
      // Moved into the coroutine's frame, which keeps the bytes in place until the write is done.
      std::string text = std::move(self->out_.front());
      self->out_.pop_front();
      self->ws_.text(true);
      co_await self->ws_.async_write(asio::buffer(text), redirect(ec));
      if (ec) {
        self->out_.clear();
        self->writing_ = false;
        co_return;
      }
    }
    // Reached with an empty queue, so texts pushed before requestClose() go out ahead of the close
    // frame. writing_ stays set during the close, which keeps flush() from starting a second
    // writer. When no close is due, nothing suspends between the last look at the queue and the
    // reset, so no text is left lying.
    if (self->closing_ && self->ws_.is_open()) co_await self->ws_.async_close(self->close_, redirect(ec));
    self->writing_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closing_ = false;
  websocket::close_reason close_;
};

class Handle final : public Channel {
 public:
  Handle(std::shared_ptr<Life> life, std::weak_ptr<Session> session)
      : life_(std::move(life)), session_(std::move(session)) {}

  void send(std::string text) override {
    post([text = std::move(text)](Session& s) mutable { s.push(std::move(text)); });
  }
  void close(std::uint16_t code, std::string reason) override {
    post([code, reason = std::move(reason)](Session& s) mutable { s.requestClose(code, std::move(reason)); });
  }

 private:
  template <class Fn>
  void post(Fn fn) {
    // Held across both the check and the post: the destructor clears running under the same lock
    // before it stops the context, so a post either completes first or does not happen. The local
    // session is released before the lock, hence while the context still exists.
    std::lock_guard lock(life_->mu);
    if (!life_->running) return;
    auto session = session_.lock();
    if (!session) return;
    // The function owns the session, so it is still there when the server's thread gets to it.
    asio::post(session->executor(), [session, fn = std::move(fn)]() mutable { fn(*session); });
  }

  std::shared_ptr<Life> life_;
  std::weak_ptr<Session> session_;
};

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

struct PageServer::Impl {
  explicit Impl(Extension* ext) : extension(ext) {}

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      tcp::socket socket(io);
      co_await acceptor.async_accept(socket, redirect(ec));
      if (ec == asio::error::operation_aborted) co_return;
      // A failed accept (out of descriptors and the like) loses that
      // connection only; the browser tries again.
      if (ec) continue;
      // An asynchronous call's answer goes out as two small messages (the
      // inner call's empty answer, then the delivery script); holding the
      // second back until the first is acknowledged would wait out the
      // page's delayed acknowledgement, some 40 ms a call.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    error_code ec;
    for (;;) {
      // A parser takes one message, so each request needs a new one; the buffer outside the loop
      // keeps bytes already read beyond it.
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeadLimit);
      parser.body_limit(kBodyLimit);
      // Set anew for each request: it spans the idle wait, the reading and the writing of the
      // answer, so a quiet kept-alive connection ends after 30 seconds.
      stream.expires_after(kRequestTime);
      co_await http::async_read(stream, buffer, parser, redirect(ec));
      if (ec) break;
      auto& req = parser.get();
      // An upgrade to another path, or without an extension, falls through to the static answer.
      if (extension && websocket::is_upgrade(req) && requestPath(sv(req.target())) == extension->socketPath()) {
        if (!extension->admit(sv(req.target()), sv(req[http::field::origin]))) {
          // Named, not a temporary: GCC 12 destroys some temporaries of a
          // co_await expression twice.
          StaticAnswer refused{403, "text/plain; charset=utf-8", "доступ запрещён\n"};
          co_await answer(stream, req, std::move(refused), false);
          break;
        }
        // The WebSocket layer brings its own timeouts, and the stream's deadline would otherwise
        // cut the connection off.
        stream.expires_never();
        // release() moves the request out of the parser, so req must not be used past this point.
        co_await socketSession(std::move(stream), parser.release());
        co_return;
      }
      std::vector<std::string> scripts;
      if (extension) scripts = extension->startScripts();
      bool keep = req.keep_alive() && (req.method() == http::verb::get || req.method() == http::verb::head);
      StaticAnswer served = staticAnswer(sv(req.method_string()), sv(req.target()), scripts);
      co_await answer(stream, req, std::move(served), keep);
      if (!keep) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  static asio::awaitable<void> answer(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                      StaticAnswer a, bool keep) {
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.set(http::field::content_type, a.contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    if (a.status == 405) res.set(http::field::allow, "GET, HEAD");
    res.keep_alive(keep);
    res.body() = std::move(a.body);
    // Must come before the body is cleared, since the Content-Length is computed from the body.
    res.prepare_payload();
    // HEAD announces the length of what GET would carry, and carries nothing.
    if (req.method() == http::verb::head) res.body().clear();
    http::response_serializer<http::string_body> sr{res};
    if (req.method() == http::verb::head) sr.split(true);
    error_code ec;
    if (req.method() == http::verb::head) co_await http::async_write_header(stream, sr, redirect(ec));
    else co_await http::async_write(stream, sr, redirect(ec));
  }

  // The extension hears opened() once, then received() for each text, then closed() once. A failed
  // handshake reports nothing, and a connection still open when the server is destroyed gets no
  // closed(), because the context has stopped.
  asio::awaitable<void> socketSession(beast::tcp_stream stream, http::request<http::string_body> req) {
    auto session = std::make_shared<Session>(websocket::stream<beast::tcp_stream>(std::move(stream)));
    auto& ws = session->ws();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxMessage);
    error_code ec;
    co_await ws.async_accept(req, redirect(ec));
    if (ec) co_return;
    auto handle = std::make_shared<Handle>(life, session);
    extension->opened(handle);
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, redirect(ec));
      if (ec) break;
      // While a close is under way, what the page still sends is read and dropped.
      if (session->closing()) continue;
      if (!ws.got_text()) {
        session->requestClose(websocket::close_code::unknown_data, "");
        continue;
      }
      extension->received(handle, beast::buffers_to_string(buffer.data()));
    }
    extension->closed(handle);
  }

  Extension* extension;
  // Declared before the acceptor so that it is destroyed after it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::shared_ptr<Life> life = std::make_shared<Life>();
  std::string origin;
  std::thread thread;
};

PageServer::PageServer(Extension* extension) : impl_(std::make_unique<Impl>(extension)) {}

PageServer::~PageServer() {
  {
    // The order matters: first handles are barred, then the loop is stopped, then the thread is
    // joined, and only then do the members go. This must not run on the server's own thread, which
    // cannot join itself.
    std::lock_guard lock(impl_->life->mu);
    impl_->life->running = false;
  }
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::string> PageServer::start() {
  auto& a = impl_->acceptor;
  error_code ec;
  // Port 0 lets the system choose, so the real number is known only from local_endpoint after the
  // bind.
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  if (a.open(at.protocol(), ec); ec) return base::Error("страница: не открыть сокет: " + ec.message());
  if (a.bind(at, ec); ec) return base::Error("страница: не занять порт на 127.0.0.1: " + ec.message());
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec)
    return base::Error("страница: не начать приём соединений: " + ec.message());
  auto port = a.local_endpoint(ec).port();
  if (ec) return base::Error("страница: не узнать порт: " + ec.message());
  impl_->origin = "http://127.0.0.1:" + std::to_string(port);
  // Spawned before the thread starts, because run() returns at once when it has no work. The
  // origin is also set by then, so callbacks on that thread can read it without a lock.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
  return impl_->origin + "/";
}

const std::string& PageServer::origin() const { return impl_->origin; }

}  // namespace webhost
