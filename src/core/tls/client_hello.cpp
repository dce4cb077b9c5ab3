#include "core/tls/client_hello.hpp"

namespace core::tls {

namespace {

constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// C02B C02F C02C C030 CCA9 CCA8 C013 C014 009C 009D 002F 0035, in Chrome's order.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

constexpr const char* kGroups = "X25519:P-256:P-384";

// 0403 0804 0401 0503 0805 0501 0806 0601
constexpr const char* kSignatureAlgorithms =
    "ECDSA+SHA256:rsa_pss_rsae_sha256:RSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha384:RSA+SHA384:"
    "rsa_pss_rsae_sha512:RSA+SHA512";

}  // namespace

base::MaybeError shapeLikeChrome(SSL_CTX* ctx) {
  if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 || SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1 || SSL_CTX_set1_sigalgs_list(ctx, kSignatureAlgorithms) != 1)
    return base::Error("параметры TLS-приветствия не приняты");
  SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  return std::nullopt;
}

}  // namespace core::tls
