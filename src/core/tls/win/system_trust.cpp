// wincrypt.h defines macros named like OpenSSL types (X509_NAME among them) and
// OpenSSL's headers take them back only when they come later, so the system
// headers come first here, ahead of anything that includes OpenSSL.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/tls/system_trust.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace core::tls {
namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using RootStore = std::unique_ptr<void, StoreCloser>;

}  // namespace

// OpenSSL has no reader for the Windows stores, so every certificate of the
// system's "ROOT" store is copied into the context's own store.
base::MaybeError useSystemTrust(SSL_CTX* ctx) {
  // OpenSSL's default paths name a folder nothing fills on Windows; only the
  // variables that replace them matter, and tests bring their authority in so.
  if (std::getenv("SSL_CERT_FILE") || std::getenv("SSL_CERT_DIR")) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return base::Error("не удалось прочитать сертификаты из SSL_CERT_FILE или SSL_CERT_DIR");
    }
  }
  RootStore roots(CertOpenSystemStoreW(0, L"ROOT"));
  if (!roots) return base::Error("нет доступа к хранилищу корневых сертификатов");

  X509_STORE* trust = SSL_CTX_get_cert_store(ctx);
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(roots.get(), nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(roots.get(), cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) {
      // A certificate OpenSSL cannot read could not anchor a chain for it
      // either. Its complaint must not stay queued: the next TLS call on this
      // thread would take it for its own failure.
      ERR_clear_error();
      continue;
    }
    int added = X509_STORE_add_cert(trust, x509);
    X509_free(x509);
    if (added != 1) {
      CertFreeCertificateContext(cert);
      return base::Error("не удалось добавить корневой сертификат системы");
    }
  }
  return std::nullopt;
}

}  // namespace core::tls
