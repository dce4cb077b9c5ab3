#include "core/tls/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "core/address.hpp"
#include "core/net/read_or_end.hpp"
#include "core/tls/client_hello.hpp"
#include "core/tls/system_trust.hpp"

namespace core::tls {

namespace {

constexpr std::size_t kReceiveBuffer = 32 * 1024;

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
  return ctx;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, const Context& context)
    : socket_(std::move(socket)), context_(context), ssl_(SSL_new(context.get())) {
  if (!ssl_) fail("сеанс TLS не создан");
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (!in_ || !out_) {
    BIO_free(in_);
    BIO_free(out_);
    SSL_free(ssl_);
    fail("буферы TLS не созданы");
  }
  // An empty input buffer means "come back later", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

asio::awaitable<void> TlsStream::handshake(const std::string& serverName, const std::vector<std::string>& alpn) {
  bool literal = parseIPv4(serverName) || parseIPv6(serverName);
  // Names go out as SNI; an address never does, as the standard forbids it.
  if (!literal && SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1) fail("имя сервера для TLS не принято");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (literal) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) != 1) fail("адрес сервера для проверки не принят");
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size()) != 1)
      fail("имя сервера для проверки не принято");
  }
  Bytes wire = alpnWire(alpn);
  if (!wire.empty() && SSL_set_alpn_protos(ssl_, wire.data(), static_cast<unsigned>(wire.size())) != 0)
    fail("ALPN не принят");
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    co_await flush();
    if (r == 1) co_return;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) fail(std::string("сертификат сервера не прошёл проверку: ") +
                                    X509_verify_cert_error_string(verify));
      fail("рукопожатие TLS не удалось");
    }
    if (!co_await receive()) fail("сервер закрыл соединение во время рукопожатия TLS");
  }
}

asio::awaitable<bool> TlsStream::receive() {
  received_.resize(kReceiveBuffer);
  std::size_t n = co_await readOrEnd(socket_, asio::buffer(received_));
  if (n == 0) co_return false;
  if (BIO_write(in_, received_.data(), static_cast<int>(n)) != static_cast<int>(n)) fail("буфер TLS переполнен");
  co_return true;
}

asio::awaitable<void> TlsStream::flush() {
  while (BIO_ctrl_pending(out_) > 0) {
    sending_.resize(BIO_ctrl_pending(out_));
    int n = BIO_read(out_, sending_.data(), static_cast<int>(sending_.size()));
    if (n <= 0) break;
    co_await asio::async_write(socket_, asio::buffer(sending_.data(), static_cast<std::size_t>(n)),
                               asio::use_awaitable);
  }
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
      if (error == SSL_ERROR_ZERO_RETURN) co_return total;
      fail("ошибка TLS при чтении");
    }
    if (total > 0) co_return total;
    if (!co_await receive()) co_return 0;
  }
}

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
