/*
 * Runs two small servers on loopback for tests of the network client: one answers HTTPS requests
 * from a script, the other tunnels CONNECT requests or refuses them. Each owns a single thread
 * that runs its io_context, and everything on the network side is a coroutine there: an accept
 * loop starts one serving coroutine per connection. The test's thread meets that thread in the
 * recorded requests, which a mutex guards. Settings are filled in and the accept loop is queued
 * before the thread starts, and the thread is joined before the state it uses is destroyed.
 */
#include "tls_test_server.hpp"

#include <mutex>
#include <thread>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace testing_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Makes an awaited operation report failure in the given error code instead of throwing. The code
// is held by reference, so it must outlive the operation.
auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, and a plain char above 127 can be negative,
  // hence the cast first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Runs an io_context on a thread of its own until the owner goes.
struct Loop {
  // The 1 tells asio that one thread runs this context. Coroutines on it therefore never run at
  // the same moment and need no lock among themselves.
  asio::io_context io{1};
  std::thread thread;
  void start() {
    // run() returns as soon as there is no work, so the accept loop has to be spawned before
    // start() is called.
    thread = std::thread([this] { io.run(); });
  }
  void stop() {
    io.stop();
    // stop() runs twice, from the owner's destructor and from this type's own; the second time the
    // thread is no longer joinable.
    if (thread.joinable()) thread.join();
  }
  ~Loop() { stop(); }
};

}  // namespace

Script answer(int status, const std::string& body) {
  // The length counts the body's bytes, not its characters, so UTF-8 text is announced correctly.
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " Answer\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n";
  return Script{{{std::chrono::milliseconds(0), head + body}}};
}

struct TlsTestServer::Impl {
  Handler handler;
  bool silent;
  // The context is declared before the loop and so destroyed after it, which keeps it alive while
  // the io_context drops suspended coroutines with their streams.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  mutable std::mutex lock;
  std::vector<SeenRequest> seen;
  Loop loop;
  // Port 0 lets the system pick a free port. The acceptor listens once it is constructed, so
  // clients may connect as soon as the server object exists.
  tcp::acceptor acceptor{loop.io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  // Keeps silent connections open. Letting a socket go would close it, and the client would see an
  // end instead of a peer that says nothing.
  std::vector<std::shared_ptr<tcp::socket>> held;

  // The loop's thread stops before any member it uses goes.
  ~Impl() { loop.stop(); }

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(redirect(ec));
      if (ec) co_return;
      if (silent) {
        held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
        continue;
      }
      // Each connection gets its own coroutine, so a script that pauses does not hold up the next
      // client.
      asio::co_spawn(loop.io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, redirect(ec));
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Raises the parser's limit to 16 MiB, since its default for requests is far smaller; a longer
    // body ends the connection unanswered.
    parser.body_limit(16 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser, redirect(ec));
    if (ec) co_return;
    const auto& req = parser.get();
    SeenRequest seenRequest{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    // A header that occurs more than once keeps its last value, because each assignment replaces
    // the one before.
    for (const auto& field : req)
      seenRequest.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    {
      // The request is recorded before it is answered, so a client that has its answer finds the
      // request in requests(). The lock ends before the handler runs, which lets a handler call
      // requests() itself.
      std::lock_guard guard(lock);
      seen.push_back(seenRequest);
    }
    // The handler runs on the loop's thread: while it blocks, all connections of this server stand
    // still.
    Script script = handler(seenRequest);
    asio::steady_timer timer(loop.io);
    for (const auto& piece : script.pieces) {
      if (piece.pause.count() > 0) {
        timer.expires_after(piece.pause);
        co_await timer.async_wait(redirect(ec));
      }
      co_await asio::async_write(stream, asio::buffer(piece.bytes), redirect(ec));
      if (ec) co_return;
    }
    // Without this step the client gets no TLS closing message and can tell that the stream was
    // cut off. The result does not matter, as the socket is closed next either way.
    if (!script.abrupt) co_await stream.async_shutdown(redirect(ec));
    stream.lowest_layer().close(ec);
  }
};

TlsTestServer::TlsTestServer(const TestPki& pki, Handler handler, bool silent) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->silent = silent;
  impl_->tls.use_certificate_chain_file(pki.serverCert.string());
  impl_->tls.use_private_key_file(pki.serverKey.string(), asio::ssl::context::pem);
  asio::co_spawn(impl_->loop.io, impl_->accept(), asio::detached);
  impl_->loop.start();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TlsTestServer::~TlsTestServer() = default;

std::uint16_t TlsTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<SeenRequest> TlsTestServer::requests() const {
  std::lock_guard guard(impl_->lock);
  // The copy is made while the lock is still held, so the caller can read it freely while new
  // requests come in.
  return impl_->seen;
}

struct ConnectProxy::Impl {
  std::uint16_t targetPort;
  int refuseStatus;
  mutable std::mutex lock;
  std::vector<std::string> heads;
  Loop loop;
  tcp::acceptor acceptor{loop.io, {asio::ip::make_address_v4("127.0.0.1"), 0}};

  // The acceptor is destroyed before the loop, so the thread must already have ended by then.
  ~Impl() { loop.stop(); }

  asio::awaitable<void> accept() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(redirect(ec));
      if (ec) co_return;
      // The socket is shared because the two directions of a tunnel run as separate coroutines,
      // and either may finish last.
      asio::co_spawn(loop.io, serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  // Copies one direction until reading or writing fails, then closes both sockets. That also ends
  // the pump of the other direction, whose own close calls then fail harmlessly into an ignored
  // code.
  static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    char data[16384];
    for (;;) {
      error_code ec;
      std::size_t n = co_await from->async_read_some(asio::buffer(data), redirect(ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(data, n), redirect(ec));
      if (ec) break;
    }
    error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> client) {
    error_code ec;
    asio::streambuf head;
    std::size_t n = co_await asio::async_read_until(*client, head, "\r\n\r\n", redirect(ec));
    if (ec) co_return;
    // The read may bring in more than the head; n counts the bytes up to and including the blank
    // line, and only those are recorded.
    std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
    {
      std::lock_guard guard(lock);
      heads.push_back(text);
    }
    if (refuseStatus != 0) {
      std::string refusal = "HTTP/1.1 " + std::to_string(refuseStatus) + " Refused\r\nContent-Length: 0\r\n\r\n";
      co_await asio::async_write(*client, asio::buffer(refusal), redirect(ec));
      co_return;
    }
    auto server = std::make_shared<tcp::socket>(loop.io);
    // The target is connected before the 200 is sent. If that fails, the client sees its
    // connection close without an answer.
    co_await server->async_connect({asio::ip::make_address_v4("127.0.0.1"), targetPort}, redirect(ec));
    if (ec) co_return;
    std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(established), redirect(ec));
    if (ec) co_return;
    // One direction gets a coroutine of its own and the other runs in this one, so bytes flow both
    // ways at once.
    asio::co_spawn(loop.io, pump(client, server), asio::detached);
    co_await pump(server, client);
  }
};

ConnectProxy::ConnectProxy(std::uint16_t targetPort, int refuseStatus) : impl_(std::make_unique<Impl>()) {
  impl_->targetPort = targetPort;
  impl_->refuseStatus = refuseStatus;
  asio::co_spawn(impl_->loop.io, impl_->accept(), asio::detached);
  impl_->loop.start();
}

ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard guard(impl_->lock);
  return impl_->heads;
}

}  // namespace testing_support
