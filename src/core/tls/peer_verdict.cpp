#include "core/tls/peer_verdict.hpp"

#include <openssl/x509v3.h>

namespace core::tls {
namespace {

// Verdicts of the SSL policy (HRESULT values), by what they mean.
constexpr std::uint32_t kExpired = 0x800B0101;            // CERT_E_EXPIRED, also "not yet valid"
constexpr std::uint32_t kValidityNesting = 0x800B0102;    // CERT_E_VALIDITYPERIODNESTING
constexpr std::uint32_t kRole = 0x800B0103;               // CERT_E_ROLE
constexpr std::uint32_t kPathLength = 0x800B0104;         // CERT_E_PATHLENCONST
constexpr std::uint32_t kCritical = 0x800B0105;           // CERT_E_CRITICAL
constexpr std::uint32_t kPurpose = 0x800B0106;            // CERT_E_PURPOSE
constexpr std::uint32_t kUntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT
constexpr std::uint32_t kChaining = 0x800B010A;           // CERT_E_CHAINING
constexpr std::uint32_t kRevokedCert = 0x800B010C;        // CERT_E_REVOKED
constexpr std::uint32_t kUntrustedTestRoot = 0x800B010D;  // CERT_E_UNTRUSTEDTESTROOT
constexpr std::uint32_t kRevocationFailure = 0x800B010E;  // CERT_E_REVOCATION_FAILURE
constexpr std::uint32_t kNameMismatch = 0x800B010F;       // CERT_E_CN_NO_MATCH
constexpr std::uint32_t kWrongUsage = 0x800B0110;         // CERT_E_WRONG_USAGE
constexpr std::uint32_t kUntrustedCa = 0x800B0112;        // CERT_E_UNTRUSTEDCA
constexpr std::uint32_t kRevoked = 0x80092010;            // CRYPT_E_REVOKED
constexpr std::uint32_t kNoRevocationCheck = 0x80092012;  // CRYPT_E_NO_REVOCATION_CHECK
constexpr std::uint32_t kRevocationOffline = 0x80092013;  // CRYPT_E_REVOCATION_OFFLINE
constexpr std::uint32_t kSignature = 0x80096004;          // TRUST_E_CERT_SIGNATURE
constexpr std::uint32_t kBasicConstraints = 0x80096019;   // TRUST_E_BASIC_CONSTRAINTS

// Error bits of a chain (CERT_TRUST_*), by what they mean. Bits not named
// here (time nesting, CTLs, issuance policies) fail nothing: the SSL policy
// does not fail them either.
constexpr std::uint32_t kNotTimeValid = 0x1;
constexpr std::uint32_t kRevokedBit = 0x4;
constexpr std::uint32_t kNotSignatureValid = 0x8;
constexpr std::uint32_t kNotValidForUsage = 0x10;
constexpr std::uint32_t kUntrustedRootBit = 0x20;
constexpr std::uint32_t kRevocationUnknown = 0x40;  // no verdict: soft
constexpr std::uint32_t kCyclic = 0x80;
constexpr std::uint32_t kInvalidExtension = 0x100;
constexpr std::uint32_t kInvalidPolicyConstraints = 0x200;
constexpr std::uint32_t kInvalidBasicConstraints = 0x400;
constexpr std::uint32_t kNameConstraints = 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
constexpr std::uint32_t kPartialChain = 0x10000;
constexpr std::uint32_t kExplicitDistrust = 0x4000000;
constexpr std::uint32_t kUnsupportedCriticalExtension = 0x8000000;

int chainVerdict(std::uint32_t errors) {
  if (errors & kRevokedBit) return X509_V_ERR_CERT_REVOKED;
  if (errors & (kUntrustedRootBit | kPartialChain | kCyclic | kExplicitDistrust))
    return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  if (errors & kNotSignatureValid) return X509_V_ERR_CERT_SIGNATURE_FAILURE;
  if (errors & kNotTimeValid) return X509_V_ERR_CERT_HAS_EXPIRED;
  if (errors & kNotValidForUsage) return X509_V_ERR_INVALID_PURPOSE;
  if (errors & kInvalidBasicConstraints) return X509_V_ERR_INVALID_CA;
  if (errors & kUnsupportedCriticalExtension) return X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION;
  if (errors & (kInvalidExtension | kInvalidPolicyConstraints | kNameConstraints)) return X509_V_ERR_UNSPECIFIED;
  return X509_V_OK;
}

}  // namespace

PeerName peerName(std::string_view serverName) {
  std::string text(serverName);
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(text.c_str());
  bool literal = address != nullptr;
  ASN1_OCTET_STRING_free(address);
  return {std::move(text), literal};
}

bool expectPeerName(X509_VERIFY_PARAM* param, const PeerName& name) {
  if (name.isAddress) return X509_VERIFY_PARAM_set1_ip_asc(param, name.text.c_str()) == 1;
  // "*" stands for one whole label only, never for part of one ("w*.example").
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, name.text.c_str(), name.text.size()) == 1;
}

int nameVerdict(X509* leaf, X509_VERIFY_PARAM* param) {
  if (char* ip = X509_VERIFY_PARAM_get1_ip_asc(param)) {
    int matched = X509_check_ip_asc(leaf, ip, 0);
    OPENSSL_free(ip);
    return matched == 1 ? X509_V_OK : X509_V_ERR_IP_ADDRESS_MISMATCH;
  }
  const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
  if (host == nullptr) return X509_V_OK;
  unsigned flags = X509_VERIFY_PARAM_get_hostflags(param);
  return X509_check_host(leaf, host, 0, flags, nullptr) == 1 ? X509_V_OK : X509_V_ERR_HOSTNAME_MISMATCH;
}

int windowsVerdict(std::uint32_t chainErrors, std::uint32_t policyError) {
  if (int verdict = chainVerdict(chainErrors & ~kRevocationUnknown); verdict != X509_V_OK) return verdict;
  switch (policyError) {
    case 0:
    case kRevocationOffline:
    case kNoRevocationCheck:
    case kRevocationFailure:
      return X509_V_OK;
    case kUntrustedRoot:
    case kUntrustedTestRoot:
    case kUntrustedCa:
    case kChaining:
      return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case kExpired:
    case kValidityNesting:
      return X509_V_ERR_CERT_HAS_EXPIRED;
    case kNameMismatch:
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case kPurpose:
    case kWrongUsage:
      return X509_V_ERR_INVALID_PURPOSE;
    case kRevoked:
    case kRevokedCert:
      return X509_V_ERR_CERT_REVOKED;
    case kSignature:
      return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    case kRole:
    case kBasicConstraints:
      return X509_V_ERR_INVALID_CA;
    case kPathLength:
      return X509_V_ERR_PATH_LENGTH_EXCEEDED;
    case kCritical:
      return X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION;
    default:
      return X509_V_ERR_UNSPECIFIED;
  }
}

std::string certificateProblem(long verdict) {
  switch (verdict) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "сертификат выдан центром сертификации, которому система не доверяет";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "срок действия сертификата истёк";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "срок действия сертификата ещё не начался";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "сертификат выдан для другого имени сервера";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "сертификат выдан для другого адреса сервера";
    case X509_V_ERR_CERT_REVOKED:
      return "сертификат отозван";
    case X509_V_ERR_INVALID_PURPOSE:
      return "сертификат не предназначен для серверов TLS";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "подпись сертификата неверна";
    case X509_V_ERR_INVALID_CA:
      return "сертификат в цепочке не вправе выдавать другие";
    default:
      return "код проверки " + std::to_string(verdict) + " (" + X509_verify_cert_error_string(verdict) + ")";
  }
}

}  // namespace core::tls
