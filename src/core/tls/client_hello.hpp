#pragma once

#include <openssl/ssl.h>

#include "base/error.hpp"

namespace core::tls {

// Makes the client greeting of this context look like a current Chrome one
// as far as OpenSSL 3.0 can: Chrome's cipher order (TLS 1.3 and 1.2 lists),
// its groups and signature algorithms in order, OCSP stapling asked for,
// session tickets on, no encrypt-then-MAC.
//
// What still differs, because OpenSSL 3.0 cannot produce it: no GREASE values
// (ciphers, groups, versions, extensions), the extension order is OpenSSL's
// own and not shuffled per connection, no X25519MLKEM768 and one key share
// instead of two, no certificate compression, no ALPS, no GREASE ECH, and the
// renegotiation SCSV (0x00FF) in the cipher list. The ALPN list is whatever
// the outbound configures.
base::MaybeError shapeLikeChrome(SSL_CTX* ctx);

}  // namespace core::tls
