#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/proxy_env.hpp"
#include "base/error.hpp"

namespace api {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute https URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  // At most the body cap; empty when the answer was longer than that or
  // broke off before its announced end.
  std::string body;
};

// The system resolver bounded in time; tests put a stand-in here so that no
// name ever leaves the machine.
using Resolver =
    std::function<base::Result<std::vector<std::string>>(const std::string& host, std::chrono::milliseconds limit)>;

struct HttpsOptions {
  // For everything together: the name lookup, connecting, the proxy's
  // tunnel, TLS, sending and reading the whole answer.
  std::chrono::milliseconds timeLimit = std::chrono::seconds(20);
  // Bytes of an answer body kept at most; a longer body is never read in full.
  std::size_t bodyCap = 4 * 1024 * 1024;
  ProxySettings proxy;
  Resolver resolve;  // the system's when empty
};

// The one HTTPS client of the program: the server's certificate must chain to
// the system's roots (or to SSL_CERT_FILE's, as tests arrange) and name the
// host. Each request has a connection of its own, so calls from several
// threads at once share nothing but the TLS settings.
class HttpsClient {
 public:
  // Loads the trusted roots once for every request to come.
  static base::Result<std::shared_ptr<const HttpsClient>> create(HttpsOptions options);

  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Any HTTP status is a response. A failure to get one is an error naming
  // the method and the URL, with the cause in the words network errors are
  // known by ("dial tcp", "no such host", "connection refused", "tls: ",
  // "Client.Timeout", ...), which is how the page tells them apart.
  base::Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  struct Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace api
