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
// through SSL_CERT_FILE), peer verification always on, TLS 1.2 at least,
// sessions kept per server for resumption (session_cache.hpp), and with the
// "chrome" fingerprint the greeting shaped as far as OpenSSL allows (see
// client_hello.hpp).
base::Result<Context> clientContext(const config::Tls& settings);

// TLS over a connected socket. The socket is read in large pieces and one
// read hands on the plaintext of every record that arrived, rather than one
// record per trip through the event loop, which matters when servers send
// many small records. OpenSSL reads straight from the piece just received
// and writes into the buffer that goes to the socket, so a quiet connection
// holds no buffers of its own.
class TlsStream final : public Stream {
 public:
  TlsStream(asio::ip::tcp::socket socket, const Context& context);
  ~TlsStream() override;

  // Server name indication and the name the certificate must carry (an
  // address literal is checked against the certificate's addresses), ALPN,
  // a kept session of the same server and port offered for resumption, then
  // the handshake. A server that picks a protocol outside `alpn` is refused.
  asio::awaitable<void> handshake(const std::string& serverName, const std::vector<std::string>& alpn);
  // Whether the handshake resumed a kept session.
  bool resumed() const;

  // Message data; 0 after the server's close_notify. An end of the
  // connection without it is an error: the data may have been cut short.

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override;
  bool readable() override;
  asio::awaitable<void> waitReadable() override;
  asio::awaitable<void> write(asio::const_buffer data) override;
  void close() override;

  // OpenSSL's view of the two directions (see tls_stream.cpp).
  int takeInput(std::uint8_t* into, std::size_t size);
  void queueOutput(const std::uint8_t* data, std::size_t size);

 private:
  // Sends what OpenSSL has queued for the peer.
  asio::awaitable<void> flush();
  // Takes what has arrived at the socket, up to `most` bytes, as OpenSSL's
  // next input, waiting only when nothing has; false once the peer has finished.
  asio::awaitable<bool> receive(std::size_t most);
  // Keeps what OpenSSL has not taken yet of the piece just received.
  void keepUntaken();

  asio::ip::tcp::socket socket_;
  Context context_;
  SSL* ssl_ = nullptr;
  ByteView input_;  // received bytes OpenSSL has not taken yet
  Bytes untaken_;   // their copy when they outlive the piece they came in
  Bytes output_;    // bytes OpenSSL has produced for the peer
  Bytes sending_;   // bytes on their way to the socket
};

}  // namespace core::tls
