#include "core/tls/system_trust.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using StoreCheck = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

struct Authority {
  Key key;
  Cert cert;
};

// A certificate for `name` valid for an hour either side of now, signed by
// `issuer` (by itself when there is none).
Cert makeCert(const std::string& name, EVP_PKEY* key, const Authority* issuer, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, signer, cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* constraints =
      X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  X509_add_ext(cert.get(), constraints, -1);
  X509_EXTENSION_free(constraints);
  X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256());
  return cert;
}

Authority makeAuthority(const std::string& name) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert = makeCert(name, key.get(), nullptr, true);
  return {std::move(key), std::move(cert)};
}

Cert issue(const Authority& ca, const std::string& name) {
  Key key(EVP_EC_gen("P-256"));
  return makeCert(name, key.get(), &ca, false);
}

void setCertFile(const char* value) {
#ifdef _WIN32
  _putenv_s("SSL_CERT_FILE", value);
#else
  if (*value) {
    ::setenv("SSL_CERT_FILE", value, 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
#endif
}

// The verdict of the context's trust store on `leaf`.
int verify(SSL_CTX* ctx, X509* leaf) {
  StoreCheck check(X509_STORE_CTX_new());
  X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(ctx), leaf, nullptr);
  X509_verify_cert(check.get());
  return X509_STORE_CTX_get_error(check.get());
}

// A test authority handed to the program through SSL_CERT_FILE, as the
// integration tests do with their VLESS server's authority.
class SystemTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = dir_ / "ca.pem";
    BIO* out = BIO_new_file(file.string().c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(PEM_write_bio_X509(out, testCa_.cert.get()), 1);
    BIO_free(out);
    setCertFile(file.string().c_str());
  }
  void TearDown() override { setCertFile(""); }

  testing_support::TempDir dir_;
  Authority testCa_ = makeAuthority("Velto Test CA");
  Context ctx_{SSL_CTX_new(TLS_client_method())};
};

TEST_F(SystemTrust, TrustsTheAuthorityInSslCertFile) {
  auto err = core::tls::useSystemTrust(ctx_.get());
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(verify(ctx_.get(), issue(testCa_, "vless.test").get()), X509_V_OK);
}

TEST_F(SystemTrust, RejectsACertificateOfAnUnknownAuthority) {
  auto err = core::tls::useSystemTrust(ctx_.get());
  ASSERT_FALSE(err) << err->text();
  Authority stranger = makeAuthority("Velto Stranger CA");
  EXPECT_EQ(verify(ctx_.get(), issue(stranger, "vless.test").get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

}  // namespace
