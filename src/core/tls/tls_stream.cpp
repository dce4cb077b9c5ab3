#include "core/tls/tls_stream.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "base/text.hpp"
#include "core/net/tcp_stream.hpp"
#include "core/tls/client_hello.hpp"
#include "core/tls/peer_verdict.hpp"
#include "core/tls/session_cache.hpp"
#include "core/tls/system_trust.hpp"

namespace core::tls {

namespace {

// The most one socket read takes. A read never asks for much more than the
// caller can take, so that little is left over for the next one.
constexpr std::size_t kLargestPiece = 64 * 1024;
constexpr std::size_t kSmallestPiece = 4 * 1024;
// Output buffers above this size are given back once they are sent.
constexpr std::size_t kKeptOutput = 4 * 1024;

// One piece of received bytes for all the connections of a thread. OpenSSL
// takes what it needs of it before the task lets go of the thread, and
// keepUntaken copies the rest, so no connection holds a buffer while it waits.
Bytes& receivedPiece() {
  thread_local Bytes piece(kLargestPiece);
  return piece;
}

[[noreturn]] void fail(const std::string& what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  throw boost::system::system_error(asio::error::invalid_argument, text);
}

Bytes alpnWire(const std::vector<std::string>& protocols) {
  Bytes out;
  for (const auto& p : protocols) {
    if (p.empty() || p.size() > 255) continue;
    out.push_back(static_cast<std::uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TlsStream& streamOf(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

// OpenSSL reads from and writes to the stream's own buffers through this
// BIO: no memory BIO in between, so no copy and no buffer kept per connection.
BIO_METHOD* streamMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "veltovpn tls stream");
    if (!m) return m;
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    BIO_meth_set_read(m, [](BIO* bio, char* into, int size) {
      BIO_clear_retry_flags(bio);
      int n = streamOf(bio).takeInput(reinterpret_cast<std::uint8_t*>(into), static_cast<std::size_t>(size));
      if (n > 0) return n;
      // Nothing received yet means "come back later", not the end of the stream.
      BIO_set_retry_read(bio);
      return -1;
    });
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int size) {
      BIO_clear_retry_flags(bio);
      streamOf(bio).queueOutput(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
      return size;
    });
    BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
    return m;
  }();
  return method;
}

}  // namespace

base::Result<Context> clientContext(const config::Tls& settings) {
  Context ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return base::Error("контекст TLS не создан");
  if (auto e = useSystemTrust(ctx.get())) return *e;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Idle connections give their record buffers back.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  if (settings.fingerprint == "chrome")
    if (auto e = shapeLikeChrome(ctx.get())) return *e;
  if (auto e = keepSessions(ctx.get())) return *e;
  return ctx;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, const Context& context)
    : socket_(std::move(socket)), context_(context), ssl_(SSL_new(context.get())) {
  if (!ssl_) fail("сеанс TLS не создан");
  BIO* bio = BIO_new(streamMethod());
  if (!bio) {
    SSL_free(ssl_);
    fail("буферы TLS не созданы");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);
  // The socket is read without waiting, and waited for only when it has nothing.
  socket_.non_blocking(true);
}

TlsStream::~TlsStream() {
  // OpenSSL forgets the session of a connection freed before it said goodbye
  // itself, which would be every one of ours: connections end by closing. A
  // session spoiled by a fatal alert was already marked so by OpenSSL.
  SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN);
  SSL_free(ssl_);
}

asio::awaitable<void> TlsStream::handshake(const std::string& serverName, const std::vector<std::string>& alpn) {
  PeerName peer = peerName(serverName);
  // Names go out as SNI; an address never does, as the standard forbids it.
  if (!peer.isAddress && SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1)
    fail("имя сервера для TLS не принято");
  if (!expectPeerName(SSL_get0_param(ssl_), peer)) fail("имя или адрес сервера для проверки не приняты");
  Bytes wire = alpnWire(alpn);
  if (!wire.empty() && SSL_set_alpn_protos(ssl_, wire.data(), static_cast<unsigned>(wire.size())) != 0)
    fail("ALPN не принят");
  boost::system::error_code ec;
  auto remote = socket_.remote_endpoint(ec);
  if (ec) throw boost::system::system_error(ec);
  if (auto e = offerKeptSession(ssl_, serverName + ":" + std::to_string(remote.port()))) fail(e->text());
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    keepUntaken();
    co_await flush();
    if (r == 1) break;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
      long verdict = SSL_get_verify_result(ssl_);
      if (verdict != X509_V_OK) fail("сертификат сервера не прошёл проверку: " + certificateProblem(verdict));
      fail("рукопожатие TLS не удалось");
    }
    if (!co_await receive(kLargestPiece)) fail("сервер закрыл соединение во время рукопожатия TLS");
  }
  // A protocol we did not offer means the server will speak something we do
  // not (h2 to a WebSocket upgrade, say).
  const unsigned char* chosen = nullptr;
  unsigned chosenLength = 0;
  SSL_get0_alpn_selected(ssl_, &chosen, &chosenLength);
  if (chosenLength > 0) {
    std::string protocol(reinterpret_cast<const char*>(chosen), chosenLength);
    if (std::find(alpn.begin(), alpn.end(), protocol) == alpn.end())
      fail("сервер TLS выбрал протокол " + text::quote(protocol) + ", которого ему не предлагали");
  }
}

bool TlsStream::resumed() const { return SSL_session_reused(ssl_) == 1; }

int TlsStream::takeInput(std::uint8_t* into, std::size_t size) {
  std::size_t n = std::min(size, input_.size());
  if (n == 0) return 0;
  std::memcpy(into, input_.data(), n);
  input_ = input_.subspan(n);
  return static_cast<int>(n);
}

void TlsStream::queueOutput(const std::uint8_t* data, std::size_t size) { output_.insert(output_.end(), data, data + size); }

void TlsStream::keepUntaken() {
  if (input_.empty()) {
    if (!untaken_.empty()) untaken_ = Bytes();
    return;
  }
  bool inCopy = !untaken_.empty() && input_.data() >= untaken_.data() && input_.data() < untaken_.data() + untaken_.size();
  if (inCopy) {
    untaken_.erase(untaken_.begin(), untaken_.begin() + (input_.data() - untaken_.data()));
  } else {
    untaken_.assign(input_.begin(), input_.end());
  }
  input_ = untaken_;
}

asio::awaitable<bool> TlsStream::receive(std::size_t most) {
  for (;;) {
    Bytes& piece = receivedPiece();
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(piece.data(), std::clamp(most, kSmallestPiece, piece.size())), ec);
    if (!ec) {
      input_ = ByteView(piece.data(), n);
      co_return true;
    }
    if (ec == asio::error::eof) co_return false;
    if (ec != asio::error::would_block) throw boost::system::system_error(ec);
    co_await socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
  }
}

asio::awaitable<void> TlsStream::flush() {
  while (!output_.empty()) {
    sending_.swap(output_);
    co_await asio::async_write(socket_, asio::buffer(sending_), asio::use_awaitable);
    sending_.clear();
  }
  if (sending_.capacity() > kKeptOutput) sending_ = Bytes();
  if (output_.capacity() > kKeptOutput) output_ = Bytes();
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer into) {
  auto* at = static_cast<std::uint8_t*>(into.data());
  std::size_t total = 0;
  for (;;) {
    // Every record already here goes out in this one read.
    while (total < into.size()) {
      std::size_t got = 0;
      int r = SSL_read_ex(ssl_, at + total, into.size() - total, &got);
      if (r == 1) {
        total += got;
        continue;
      }
      int error = SSL_get_error(ssl_, r);
      if (error == SSL_ERROR_WANT_READ) break;
      keepUntaken();
      if (error == SSL_ERROR_ZERO_RETURN) co_return total;
      fail("ошибка TLS при чтении");
    }
    keepUntaken();
    if (total > 0) co_return total;
    // Only close_notify says the server sent everything; an end without it
    // may be a cut (a truncated download would pass for a whole one).
    if (!co_await receive(into.size()))
      fail("соединение TLS оборвалось без close_notify: данные могли прийти не полностью");
  }
}

bool TlsStream::readable() { return !input_.empty() || SSL_has_pending(ssl_) == 1 || socketReadable(socket_); }

asio::awaitable<void> TlsStream::waitReadable() { co_await waitForSocket(socket_); }

asio::awaitable<void> TlsStream::write(asio::const_buffer data) {
  std::size_t written = 0;
  if (data.size() > 0 && SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) fail("ошибка TLS при записи");
  co_await flush();
}

void TlsStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace core::tls
