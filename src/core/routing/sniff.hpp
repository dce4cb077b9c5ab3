#pragma once

#include <string>
#include <string_view>

// Reading the host name a client is about to talk to from the first bytes it
// sends, before anything is forwarded. The bytes come from anyone who can
// reach an entry point: every read is bounds-checked, and a caller may pass
// any byte string.
namespace core::sniff {

enum class Outcome {
  found,     // `name` holds the host name, lower-cased, without port
  needMore,  // the bytes so far are a beginning of this protocol; read more and
             // ask again
  none,      // not this protocol, or it names no usable host
};

struct Sniffed {
  Outcome outcome = Outcome::none;
  std::string name;
  // A complete TLS greeting carried an encrypted client hello: `name`, when
  // found, is only the outer name of the server that decrypts the real one.
  bool encryptedHello = false;
};

// The Host header of an HTTP/1.x request.
Sniffed sniffHttp(std::string_view firstBytes);

// The server name (SNI) of a TLS ClientHello, also when the greeting arrives
// in pieces or spans several TLS records, and whether it hides the real one.
Sniffed sniffTls(std::string_view firstBytes);

// The protocols that sniffing is configured for, tried in turn: a found name
// or a hidden one wins, and the caller keeps reading while any of them still
// needs more. The
// caller bounds the wait and the bytes it keeps.
Sniffed sniffHost(std::string_view firstBytes, bool http, bool tls);

}  // namespace core::sniff
