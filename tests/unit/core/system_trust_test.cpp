// The judgement of a server's certificate as the program makes it on this
// system: OpenSSL's own verification on Linux, the system's chain engine on
// Windows (run under Wine here). A test authority comes in through
// SSL_CERT_FILE, as the integration tests bring in their VLESS server's.
#include "core/tls/system_trust.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/tls/peer_verdict.hpp"
#include "support/temp_dir.hpp"
#include "test_certs.hpp"

namespace {

using namespace testcerts;
namespace tls = core::tls;

// The client's verdict on a handshake with an in-memory server presenting
// `leaf`, as the client expects `serverName`. X509_V_OK when it went through.
long handshakeVerdict(SSL_CTX* client, const std::string& serverName, const Leaf& leaf) {
  Context server = serverContext(leaf);
  SSL* c = SSL_new(client);
  SSL* s = SSL_new(server.get());
  BIO* cb = nullptr;
  BIO* sb = nullptr;
  BIO_new_bio_pair(&cb, 0, &sb, 0);
  SSL_set_bio(c, cb, cb);
  SSL_set_bio(s, sb, sb);
  SSL_set_connect_state(c);
  SSL_set_accept_state(s);
  tls::PeerName name = tls::peerName(serverName);
  if (!name.isAddress) SSL_set_tlsext_host_name(c, serverName.c_str());
  EXPECT_TRUE(tls::expectPeerName(SSL_get0_param(c), name));
  int cr = 0;
  for (int step = 0; step < 20 && cr != 1; ++step) {
    cr = SSL_do_handshake(c);
    SSL_do_handshake(s);
    if (cr != 1 && SSL_get_error(c, cr) != SSL_ERROR_WANT_READ) break;
  }
  long verdict = cr == 1 ? X509_V_OK : SSL_get_verify_result(c);
  if (cr != 1 && verdict == X509_V_OK) verdict = -1;  // failed for another reason
  SSL_free(c);
  SSL_free(s);
  return verdict;
}

class SystemTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = dir_ / "ca.pem";
    ASSERT_TRUE(writePem(file, testCa_.cert.get()));
    setCertFile(file.string());
    auto err = tls::useSystemTrust(ctx_.get());
    ASSERT_FALSE(err) << err->text();
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override { setCertFile(""); }

  testing_support::TempDir dir_;
  Authority testCa_ = makeAuthority("Velto Test CA");
  Context ctx_{SSL_CTX_new(TLS_client_method())};
};

TEST_F(SystemTrust, JudgesTheServersCertificate) {
  Authority stranger = makeAuthority("Velto Stranger CA");
  const std::string names = "DNS:vless.test,DNS:*.cdn.test,IP:127.0.0.1";
  struct Case {
    const char* name;
    const Authority& ca;
    const char* serverName;
    long from;
    long until;
    long verdict;
  };
  const Case cases[] = {
      {"trusted, right name", testCa_, "vless.test", -3600, 3600, X509_V_OK},
      {"trusted, one label under a wildcard", testCa_, "edge.cdn.test", -3600, 3600, X509_V_OK},
      {"trusted, right address", testCa_, "127.0.0.1", -3600, 3600, X509_V_OK},
      {"an unknown authority", stranger, "vless.test", -3600, 3600, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"another name", testCa_, "other.test", -3600, 3600, X509_V_ERR_HOSTNAME_MISMATCH},
      {"two labels under a wildcard", testCa_, "a.edge.cdn.test", -3600, 3600, X509_V_ERR_HOSTNAME_MISMATCH},
      {"another address", testCa_, "127.0.0.2", -3600, 3600, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"an address only named", testCa_, "::1", -3600, 3600, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired", testCa_, "vless.test", -7200, -3600, X509_V_ERR_CERT_HAS_EXPIRED},
  };
  for (const Case& c : cases) {
    Leaf leaf = issue(c.ca, "vless.test", names, c.from, c.until);
    EXPECT_EQ(handshakeVerdict(ctx_.get(), c.serverName, leaf), c.verdict) << c.name;
  }
}

TEST_F(SystemTrust, ACertificateForClientsOnlyIsRefused) {
  Key key(EVP_RSA_gen(2048));
  Cert cert = makeCert("vless.test", key.get(), &testCa_, false, "DNS:vless.test", -3600, 3600, "clientAuth");
  Leaf leaf{std::move(key), std::move(cert)};
  EXPECT_NE(handshakeVerdict(ctx_.get(), "vless.test", leaf), X509_V_OK);
}

TEST(PeerVerdict, TheChainEnginesVerdictReadsAsOpenSsls) {
  constexpr std::uint32_t kRevocationUnknown = 0x40;
  constexpr std::uint32_t kOfflineRevocation = 0x1000000;
  struct Case {
    std::uint32_t chain;
    std::uint32_t policyError;
    int verdict;
  };
  const Case cases[] = {
      {0, 0, X509_V_OK},
      // Revocation that could not be checked: the server is still reached.
      {kRevocationUnknown | kOfflineRevocation, 0, X509_V_OK},
      {kRevocationUnknown | kOfflineRevocation, 0x80092013, X509_V_OK},  // CRYPT_E_REVOCATION_OFFLINE
      {kRevocationUnknown, 0x80092012, X509_V_OK},                       // CRYPT_E_NO_REVOCATION_CHECK
      {0, 0x800B010E, X509_V_OK},                                        // CERT_E_REVOCATION_FAILURE
      {0x2, 0, X509_V_OK},                                               // validity not nested: no fault today
      // Known to be revoked, whatever the policy said.
      {0x4, 0, X509_V_ERR_CERT_REVOKED},
      {0x4 | kRevocationUnknown, 0x80092013, X509_V_ERR_CERT_REVOKED},
      {0, 0x80092010, X509_V_ERR_CERT_REVOKED},  // CRYPT_E_REVOKED
      // Faults of the chain itself, also when the policy let them pass.
      {0x10000, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},    // partial chain
      {0x20, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},       // untrusted root
      {0x4000000, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},  // explicitly distrusted
      {0x8 | kRevocationUnknown, 0x80096004, X509_V_ERR_CERT_SIGNATURE_FAILURE},
      {0x1, 0x800B0101, X509_V_ERR_CERT_HAS_EXPIRED},
      {0x10, 0x800B0110, X509_V_ERR_INVALID_PURPOSE},
      {0x400, 0, X509_V_ERR_INVALID_CA},
      {0x800, 0, X509_V_ERR_UNSPECIFIED},  // name constraints broken
      // The policy's own verdicts.
      {0, 0x800B0109, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},   // CERT_E_UNTRUSTEDROOT
      {0, 0x800B010A, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},   // CERT_E_CHAINING
      {0, 0x800B0101, X509_V_ERR_CERT_HAS_EXPIRED},                    // CERT_E_EXPIRED
      {kRevocationUnknown, 0x800B010F, X509_V_ERR_HOSTNAME_MISMATCH},  // CERT_E_CN_NO_MATCH
      {0, 0x800B0110, X509_V_ERR_INVALID_PURPOSE},                     // CERT_E_WRONG_USAGE
      {0, 0x80096004, X509_V_ERR_CERT_SIGNATURE_FAILURE},              // TRUST_E_CERT_SIGNATURE
      {0, 0x80096019, X509_V_ERR_INVALID_CA},                          // TRUST_E_BASIC_CONSTRAINTS
      {0, 0x80004005, X509_V_ERR_UNSPECIFIED},                         // anything else fails
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls::windowsVerdict(c.chain, c.policyError), c.verdict) << std::hex << c.chain << " " << c.policyError;
  }
}

// The name check Windows runs after its chain engine, which must agree with
// OpenSSL's within its own verification (the table above, on Linux).
TEST(PeerVerdict, NamesCheckedApartFromTheChain) {
  Authority ca = makeAuthority("Velto Test CA");
  Leaf leaf = issue(ca, "vless.test", "DNS:vless.test,DNS:*.cdn.test,IP:127.0.0.1");
  struct Case {
    const char* serverName;
    int verdict;
  };
  for (const Case& c :
       {Case{"vless.test", X509_V_OK}, Case{"VLESS.test", X509_V_OK}, Case{"edge.cdn.test", X509_V_OK},
        Case{"127.0.0.1", X509_V_OK}, Case{"other.test", X509_V_ERR_HOSTNAME_MISMATCH},
        Case{"a.edge.cdn.test", X509_V_ERR_HOSTNAME_MISMATCH}, Case{"127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH}}) {
    X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
    ASSERT_TRUE(tls::expectPeerName(param, tls::peerName(c.serverName)));
    EXPECT_EQ(tls::nameVerdict(leaf.cert.get(), param), c.verdict) << c.serverName;
    X509_VERIFY_PARAM_free(param);
  }
}

TEST(PeerVerdict, VerdictsInWords) {
  EXPECT_EQ(tls::certificateProblem(X509_V_ERR_HOSTNAME_MISMATCH), "сертификат выдан для другого имени сервера");
  EXPECT_EQ(tls::certificateProblem(X509_V_ERR_CERT_REVOKED), "сертификат отозван");
  EXPECT_EQ(tls::certificateProblem(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN),
            "сертификат выдан центром сертификации, которому система не доверяет");
  EXPECT_NE(tls::certificateProblem(X509_V_ERR_UNSPECIFIED).find("код проверки 1"), std::string::npos);
}

TEST(PeerVerdict, AnAddressIsCheckedAsOneAndNeverNamed) {
  EXPECT_TRUE(tls::peerName("127.0.0.1").isAddress);
  EXPECT_TRUE(tls::peerName("2001:db8::1").isAddress);
  EXPECT_FALSE(tls::peerName("vless.test").isAddress);
  EXPECT_FALSE(tls::peerName("1.2.3.4.example").isAddress);
}

}  // namespace
