#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// One request as the origin received it.
struct OriginRequest {
  std::string peer;  // "address:port" of the connection it came on
  std::string method;
  std::string target;  // as written in the request line
  std::string host;    // the Host header
  std::string head;    // request line and headers as received
  std::string body;
};

// A small HTTP/1.1 server on 127.0.0.1 and a port of its own, serving on its
// own thread until it goes away. Keeps connections open between requests and
// answers:
//   GET /generate_204  204 with no body
//   GET /bytes/N       200 with patternBytes(N) (N up to 64 MiB)
//   anything else      200 "hello"
// A request body (Content-Length only) is read and recorded.
class HttpOrigin {
 public:
  HttpOrigin();
  ~HttpOrigin();
  HttpOrigin(const HttpOrigin&) = delete;
  HttpOrigin& operator=(const HttpOrigin&) = delete;

  std::uint16_t port() const;
  // Connections accepted and requests answered so far.
  std::size_t connections() const;
  std::vector<OriginRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// N bytes of a fixed pattern that does not repeat every 256 bytes, so a lost,
// doubled or misplaced chunk shows.
std::string patternBytes(std::size_t n);

}  // namespace testing_support
