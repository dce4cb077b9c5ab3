#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/x509.h>

// The judgement of a server's certificate that is the same on every system:
// which name or address it must carry, what a verdict means in words, and
// how the Windows chain engine's verdict reads as OpenSSL's.
namespace core::tls {

// What the certificate is checked against: an address literal against its
// addresses (and never sent as SNI, which names only), anything else as a
// host name.
struct PeerName {
  std::string text;
  bool isAddress = false;
};
PeerName peerName(std::string_view serverName);

// Sets the name or address the verification must find in the certificate.
bool expectPeerName(X509_VERIFY_PARAM* param, const PeerName& name);

// The check of the certificate's names against the expectation in `param`,
// as OpenSSL makes it within its own verification (X509_V_ERR_*). Windows
// runs it after the chain engine, so a name never passes there by rules of
// another kind.
int nameVerdict(X509* leaf, X509_VERIFY_PARAM* param);

// The chain engine's verdict as OpenSSL's: `chainErrors` the chain's own
// error bits (CERT_TRUST_*), `policyError` the error of the SSL policy (0 for
// none). The chain's bits are read first, so a fault the policy lets pass
// (Wine's passes a chain that ends at no root) still fails. Revocation that
// could not be checked is no failure: a server whose revocation list cannot
// be fetched (offline, blocked, nothing cached) is still reached, as browsers
// do; only a certificate known to be revoked is refused.
int windowsVerdict(std::uint32_t chainErrors, std::uint32_t policyError);

// The verdict in words, for the handshake's error.
std::string certificateProblem(long verdict);

}  // namespace core::tls
