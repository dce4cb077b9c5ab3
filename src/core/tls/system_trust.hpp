#pragma once

#include <openssl/types.h>

#include "base/error.hpp"

namespace core::tls {

// Lets `ctx` verify peers against the root certificates this system trusts.
// Where SSL_CERT_FILE or SSL_CERT_DIR is set, the certificates found there are
// trusted as well, which is how tests bring in their own authority.
base::MaybeError useSystemTrust(SSL_CTX* ctx);

}  // namespace core::tls
