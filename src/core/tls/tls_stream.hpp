#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "core/config/config.hpp"
#include "core/net/stream.hpp"

namespace core::tls {

using Context = std::shared_ptr<SSL_CTX>;

// The client context of one outbound: the system's trust store (and a test CA
// through SSL_CERT_FILE), peer verification always on, TLS 1.2 at least, and
// with the "chrome" fingerprint the greeting shaped as far as OpenSSL allows
// (see client_hello.hpp).
base::Result<Context> clientContext(const config::Tls& settings);

// TLS over a connected socket. OpenSSL works on memory buffers and the socket
// is read in large pieces: one read hands on the plaintext of every record
// that arrived, rather than one record per trip through the event loop, which
// matters when servers send many small records.
class TlsStream final : public Stream {
 public:
  TlsStream(asio::ip::tcp::socket socket, const Context& context);
  ~TlsStream() override;

  // Server name indication and the name the certificate must carry (an
  // address literal is checked against the certificate's addresses), ALPN,
  // then the handshake.
  asio::awaitable<void> handshake(const std::string& serverName, const std::vector<std::string>& alpn);

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  asio::awaitable<void> write(asio::const_buffer data) override;
  void close() override;

 private:
  // Sends what OpenSSL has queued for the peer.
  asio::awaitable<void> flush();
  // Moves the next bytes from the socket to OpenSSL; false at the end.
  asio::awaitable<bool> receive();

  asio::ip::tcp::socket socket_;
  Context context_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // bytes from the peer, owned by ssl_
  BIO* out_ = nullptr;  // bytes for the peer, owned by ssl_
  Bytes received_;
  Bytes sending_;
};

}  // namespace core::tls
