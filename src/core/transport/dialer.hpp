#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/config/config.hpp"
#include "core/net/dial.hpp"
#include "core/net/stream.hpp"
#include "core/target.hpp"
#include "core/tls/tls_stream.hpp"

// The layers under a protocol, composed from the configuration: TCP, then
// TLS when configured, then WebSocket when configured. Each layer's dial
// runs the one below and its own handshake, bounded in time and ended by the
// instance's close.
namespace core::transport {

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target) = 0;
};

// Connecting, the TLS handshake and the WebSocket upgrade each get this long.
inline constexpr auto kHandshakeLimit = std::chrono::seconds(10);

class TcpDialer final : public Dialer {
 public:
  explicit TcpDialer(DialOptions options) : options_(std::move(options)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target) override;
  asio::awaitable<asio::ip::tcp::socket> dialSocket(const Target& target);
  const DialOptions& options() const { return options_; }

 private:
  DialOptions options_;
};

// TLS works on the socket itself, so it sits right on TCP.
class TlsDialer final : public Dialer {
 public:
  TlsDialer(std::unique_ptr<TcpDialer> tcp, tls::Context context, std::string serverName, std::vector<std::string> alpn)
      : tcp_(std::move(tcp)),
        context_(std::move(context)),
        serverName_(std::move(serverName)),
        alpn_(std::move(alpn)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target) override;

 private:
  std::unique_ptr<TcpDialer> tcp_;
  tls::Context context_;
  std::string serverName_;
  std::vector<std::string> alpn_;
};

class WsDialer final : public Dialer {
 public:
  WsDialer(std::unique_ptr<Dialer> inner, const DialOptions& options, std::string path, std::string host)
      : inner_(std::move(inner)), options_(options), path_(std::move(path)), host_(std::move(host)) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target) override;

 private:
  std::unique_ptr<Dialer> inner_;
  DialOptions options_;
  std::string path_;
  std::string host_;
};

// The chain the stream settings ask for, to the server at `address`. The TLS
// context is made here, once per outbound; a failure (no trust store, a
// refused setting) is the configuration's error.
base::Result<std::unique_ptr<Dialer>> composeDialer(const config::Stream& settings, const std::string& address,
                                                    DialOptions options);

}  // namespace core::transport
