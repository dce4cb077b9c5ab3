// wincrypt.h defines macros named like OpenSSL types (X509_NAME among them) and
// OpenSSL's headers take them back only when they come later, so the system
// headers come first here, ahead of anything that includes OpenSSL.
// clang-format off
// For CERT_CHAIN_PARA's retrieval time limit.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/tls/system_trust.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/tls/peer_verdict.hpp"

namespace core::tls {
namespace {

// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's check flag that leaves revocation to us
// (wininet.h's SECURITY_FLAG_IGNORE_REVOCATION).
constexpr DWORD kPolicyLeavesRevocation = 0x00000080;

// Missing roots are fetched from Windows Update on first use; this bounds how
// long one fetch may hold the handshake.
constexpr DWORD kRetrievalLimitMs = 5000;

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The chain engine of one context: the system's own, or one whose only roots
// are those of SSL_CERT_FILE.
struct Engine {
  HCERTCHAINENGINE handle = nullptr;  // nullptr: the system's engine
  ~Engine() {
    if (handle != nullptr) CertFreeCertificateChainEngine(handle);
  }
};

void freeEngine(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Engine*>(data); }

int engineIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeEngine);
  return index;
}

bool addEncoded(HCERTSTORE store, X509* cert, PCCERT_CONTEXT* added) {
  unsigned char* der = nullptr;
  int length = i2d_X509(cert, &der);
  if (length <= 0) return false;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                             CERT_STORE_ADD_ALWAYS, added);
  OPENSSL_free(der);
  return ok == TRUE;
}

Store memoryStore() { return Store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)); }

std::wstring widen(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// The chain engine's judgement of the peer's chain, as OpenSSL's verdict.
// Revocation is judged from the chain's own status (windowsVerdict); the
// policy is told to leave it alone, so that a revocation list nobody could
// fetch does not stop it before it has checked the name.
int judge(HCERTCHAINENGINE engine, X509* leaf, STACK_OF(X509) * sent, X509_VERIFY_PARAM* param) {
  // The certificates the server sent are the engine's material for the
  // chain; the roots come from the system (or SSL_CERT_FILE).
  Store peer = memoryStore();
  if (!peer) return X509_V_ERR_OUT_OF_MEM;
  PCCERT_CONTEXT leafAdded = nullptr;
  if (!addEncoded(peer.get(), leaf, &leafAdded)) return X509_V_ERR_UNSPECIFIED;
  CertContext leafContext(leafAdded);
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (X509_cmp(cert, leaf) != 0 && !addEncoded(peer.get(), cert, nullptr)) return X509_V_ERR_UNSPECIFIED;
  }

  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  para.dwUrlRetrievalTimeout = kRetrievalLimitMs;
  // Revocation from what the system already holds: a fetch here would hold
  // every connection of the core (this runs on its only thread) for as long
  // as a revocation server takes to answer or time out, which on a network
  // that blocks it, or under the kill switch, is every time.
  DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(engine, leafContext.get(), nullptr, peer.get(), &para, flags, nullptr, &built))
    return X509_V_ERR_UNSPECIFIED;
  Chain chain(built);

  // The policy judges trust, validity, usage and, for a name, the name; an
  // address is left to nameVerdict, which knows the certificate's addresses.
  const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
  std::wstring name = host ? widen(host) : std::wstring();
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = kPolicyLeavesRevocation;
  ssl.pwszServerName = name.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return X509_V_ERR_UNSPECIFIED;

  int verdict = windowsVerdict(chain->TrustStatus.dwErrorStatus, static_cast<std::uint32_t>(status.dwError));
  return verdict == X509_V_OK ? nameVerdict(leaf, param) : verdict;
}

// OpenSSL's verification replaced by the system's, for every handshake of the
// context.
int verifyWithSystem(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (ssl == nullptr || leaf == nullptr) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  auto* engine = static_cast<Engine*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), engineIndex()));
  int verdict =
      judge(engine ? engine->handle : nullptr, leaf, X509_STORE_CTX_get0_untrusted(store), SSL_get0_param(ssl));
  X509_STORE_CTX_set_error(store, verdict);
  return verdict == X509_V_OK ? 1 : 0;
}

// An engine whose roots are exactly the certificates of SSL_CERT_FILE, which
// is how tests (and only they) bring in their own authority; as with
// OpenSSL's own reading of the variable, nothing else is needed to use it.
base::MaybeError engineFromCertFile(SSL_CTX* ctx, const char* file, Engine& engine) {
  if (SSL_CTX_load_verify_locations(ctx, file, nullptr) != 1) {
    ERR_clear_error();
    return base::Error("не удалось прочитать сертификаты из SSL_CERT_FILE");
  }
  Store roots = memoryStore();
  if (!roots) return base::Error("хранилище сертификатов не создано");
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert != nullptr && !addEncoded(roots.get(), cert, nullptr))
      return base::Error("сертификат из SSL_CERT_FILE не принят системой");
  }
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The layout up to the exclusive stores (Windows 7's), which every later
  // Windows and Wine take; Wine refuses the size with Windows 8's flags.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = roots.get();
  if (!CertCreateCertificateChainEngine(&config, &engine.handle))
    return base::Error("цепочки сертификатов для SSL_CERT_FILE не проверить");
  return std::nullopt;
}

}  // namespace

// Windows keeps only some roots on the machine and fetches the others when a
// chain needs them, and it knows which certificates are revoked; OpenSSL can
// do neither with the system's stores. So the system's chain engine judges
// every server, from OpenSSL's verification callback.
base::MaybeError useSystemTrust(SSL_CTX* ctx) {
  if (engineIndex() < 0) return base::Error("проверка сертификатов системой не подключена");
  auto engine = std::make_unique<Engine>();
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    if (auto e = engineFromCertFile(ctx, file, *engine)) return e;
  }
  if (SSL_CTX_set_ex_data(ctx, engineIndex(), engine.get()) != 1)
    return base::Error("проверка сертификатов системой не подключена");
  engine.release();
  SSL_CTX_set_cert_verify_callback(ctx, verifyWithSystem, nullptr);
  return std::nullopt;
}

}  // namespace core::tls
