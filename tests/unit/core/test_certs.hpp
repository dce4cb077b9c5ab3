#pragma once

// Certificates made in the test itself, so the TLS tests need no openssl
// program and run wherever the tests run (Wine included). RSA keys: Wine's
// chain engine now and then refuses a sound ECDSA signature.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace testcerts {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;

struct Authority {
  Key key;
  Cert cert;
};

struct Leaf {
  Key key;
  Cert cert;
};

inline void addExtension(X509* cert, X509* signer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, signer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `name` valid from `from` to `until` seconds from now,
// signed by `issuer` (by itself when there is none). `altNames` in OpenSSL's
// form ("DNS:a.test,IP:127.0.0.1"), none when empty; a leaf is for `usage`.
inline Cert makeCert(const std::string& name, EVP_PKEY* key, const Authority* issuer, bool ca,
                     const std::string& altNames = "", long from = -3600, long until = 3600,
                     const std::string& usage = "serverAuth") {
  static long serial = 1;
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  addExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert.get(), signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  if (!ca) addExtension(cert.get(), signer, NID_ext_key_usage, usage);
  if (!altNames.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256());
  return cert;
}

inline Authority makeAuthority(const std::string& name) {
  Key key(EVP_RSA_gen(2048));
  Cert cert = makeCert(name, key.get(), nullptr, true);
  return {std::move(key), std::move(cert)};
}

inline Leaf issue(const Authority& ca, const std::string& name, const std::string& altNames, long from = -3600,
                  long until = 3600) {
  Key key(EVP_RSA_gen(2048));
  Cert cert = makeCert(name, key.get(), &ca, false, altNames, from, until);
  return {std::move(key), std::move(cert)};
}

inline bool writePem(const std::filesystem::path& file, X509* cert) {
  BIO* out = BIO_new_file(file.string().c_str(), "w");
  if (out == nullptr) return false;
  bool ok = PEM_write_bio_X509(out, cert) == 1;
  BIO_free(out);
  return ok;
}

// SSL_CERT_FILE, which brings a test's authority in; empty removes it.
inline void setCertFile(const std::string& value) {
#ifdef _WIN32
  _putenv_s("SSL_CERT_FILE", value.c_str());
#else
  if (!value.empty()) {
    ::setenv("SSL_CERT_FILE", value.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
#endif
}

// A server context presenting `leaf`.
inline Context serverContext(const Leaf& leaf) {
  Context ctx(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(ctx.get(), leaf.cert.get());
  SSL_CTX_use_PrivateKey(ctx.get(), leaf.key.get());
  return ctx;
}

}  // namespace testcerts
