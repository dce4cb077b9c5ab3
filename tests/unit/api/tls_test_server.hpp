#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_pki.hpp"

namespace testing_support {

// One request as the server read it; header names in lower case.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
};

// What the server sends back: pieces of raw bytes, each after its pause, then
// the connection ends (with TLS's closing message unless `abrupt`).
struct Script {
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string bytes;
  };
  std::vector<Piece> pieces;
  bool abrupt = false;
};

// "HTTP/1.1 <status>" with Content-Length and the body.
Script answer(int status, const std::string& body);

// An HTTPS server on 127.0.0.1 and a port of its own that answers every
// request with the script its handler gives; with `silent` it accepts
// connections and never says a word, not even TLS's greeting.
class TlsTestServer {
 public:
  using Handler = std::function<Script(const SeenRequest&)>;
  TlsTestServer(const TestPki& pki, Handler handler, bool silent = false);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const;
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain HTTP proxy on 127.0.0.1 that opens CONNECT tunnels to 127.0.0.1 and
// `targetPort` whatever name the request asks for, or answers every CONNECT
// with `refuseStatus` when that is not 0. Records each request's head.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t targetPort, int refuseStatus = 0);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  std::vector<std::string> heads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
