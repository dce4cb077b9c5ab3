#include "core/tls/system_trust.hpp"

#include <openssl/ssl.h>

namespace core::tls {

// OpenSSL's default paths are the system's store (Debian's ca-certificates),
// replaced by SSL_CERT_FILE and SSL_CERT_DIR when those are set.
base::MaybeError useSystemTrust(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return base::Error("не удалось подключить системные корневые сертификаты");
  }
  return std::nullopt;
}

}  // namespace core::tls
