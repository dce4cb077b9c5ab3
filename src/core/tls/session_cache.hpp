#pragma once

#include <string>

#include <openssl/ssl.h>

#include "base/error.hpp"

namespace core::tls {

// Keeps the sessions servers hand out (TLS 1.3 tickets arrive after the
// handshake, with the first data) per server name and port, so the next
// connection to the same server resumes one and skips the certificate
// exchange. A TLS 1.3 ticket is offered once only, so two connections cannot
// be linked by it; a TLS 1.2 session stays until a newer one replaces it.
base::MaybeError keepSessions(SSL_CTX* ctx);

// Names the server of `ssl` for the cache and offers a kept session for it;
// before the handshake.
base::MaybeError offerKeptSession(SSL* ssl, const std::string& server);

}  // namespace core::tls
