#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The head of a request that a client sends to an HTTP proxy entry point.
namespace core::http {

struct Header {
  std::string name;
  std::string value;
};

// Header fields in the order they came; names compare without regard to case.
class Headers {
 public:
  const std::vector<Header>& all() const { return fields_; }
  // The value of the first field with this name.
  const std::string* find(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // Replaces every field of this name with one field at the front.
  void putFirst(std::string name, std::string value);

 private:
  std::vector<Header> fields_;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  Headers headers;
};

// A head with its closing empty line may take this many bytes, and carry this
// many fields. Browsers send a few dozen; more only makes every look-up and
// the forwarding of the head slower.
inline constexpr std::size_t kMaxHeadSize = 64 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;

// Collects the client's bytes until the head is complete. Lines end in CRLF;
// anything that would read differently to another HTTP reader (bare CR or LF,
// folded lines, control characters, space before the colon) is refused, since
// the head is forwarded to servers that would read it their own way. Work per
// byte is constant, however the client splits its writes.
class RequestReader {
 public:
  enum class Status { needMore, complete, failed };

  // Takes the next bytes received; after `complete` or `failed` it takes no more.
  Status feed(std::string_view bytes);

  const RequestHead& head() const { return head_; }
  // The bytes that followed the head: the start of a body, a tunnel's first
  // bytes, or the next request.
  std::string_view rest() const { return std::string_view(buffer_).substr(headEnd_); }
  const base::Error& error() const { return *error_; }
  // Failed for the size of the head or its number of fields (answered with
  // 431), not for its form (400).
  bool tooLarge() const { return tooLarge_; }

 private:
  Status fail(std::string text);
  Status failTooLarge(std::string text);
  base::MaybeError parse(std::string_view head);

  std::string buffer_;
  std::size_t start_ = 0;    // past the empty lines a client may send between requests
  bool started_ = false;     // a byte other than those empty lines has come
  std::size_t scanned_ = 0;  // the head's end is not before this point
  std::size_t headEnd_ = 0;
  Status status_ = Status::needMore;
  RequestHead head_;
  std::optional<base::Error> error_;
  bool tooLarge_ = false;
};

}  // namespace core::http
