#include "core/tls/session_cache.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace core::tls {
namespace {

// Sessions kept per server, and servers kept per context. One outbound talks
// to one server, so the second bound only matters for odd documents.
constexpr std::size_t kSessionsPerServer = 4;
constexpr std::size_t kServers = 32;

struct Cache {
  std::mutex lock;
  std::map<std::string, std::deque<SSL_SESSION*>> sessions;

  ~Cache() {
    for (auto& [server, kept] : sessions)
      for (SSL_SESSION* s : kept) SSL_SESSION_free(s);
  }
};

void freeCache(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Cache*>(data); }
void freeServer(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(data); }

int cacheIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeCache);
  return index;
}

int serverIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeServer);
  return index;
}

Cache* cacheOf(SSL_CTX* ctx) { return static_cast<Cache*>(SSL_CTX_get_ex_data(ctx, cacheIndex())); }

// OpenSSL's report of a new session; 1 keeps OpenSSL's reference for the cache.
int keep(SSL* ssl, SSL_SESSION* session) {
  Cache* cache = cacheOf(SSL_get_SSL_CTX(ssl));
  auto* server = static_cast<std::string*>(SSL_get_ex_data(ssl, serverIndex()));
  if (cache == nullptr || server == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  std::lock_guard hold(cache->lock);
  if (cache->sessions.size() >= kServers && !cache->sessions.contains(*server)) {
    for (SSL_SESSION* s : cache->sessions.begin()->second) SSL_SESSION_free(s);
    cache->sessions.erase(cache->sessions.begin());
  }
  auto& kept = cache->sessions[*server];
  kept.push_back(session);
  if (kept.size() > kSessionsPerServer) {
    SSL_SESSION_free(kept.front());
    kept.pop_front();
  }
  return 1;
}

}  // namespace

base::MaybeError keepSessions(SSL_CTX* ctx) {
  if (cacheIndex() < 0 || serverIndex() < 0) return base::Error("кэш сеансов TLS не создан");
  auto* cache = new Cache;
  if (SSL_CTX_set_ex_data(ctx, cacheIndex(), cache) != 1) {
    delete cache;
    return base::Error("кэш сеансов TLS не создан");
  }
  // The context's own store would be keyed by session id alone; ours knows the server.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep);
  return std::nullopt;
}

base::MaybeError offerKeptSession(SSL* ssl, const std::string& server) {
  Cache* cache = cacheOf(SSL_get_SSL_CTX(ssl));
  if (cache == nullptr) return std::nullopt;
  auto* name = new std::string(server);
  if (SSL_set_ex_data(ssl, serverIndex(), name) != 1) {
    delete name;
    return base::Error("кэш сеансов TLS недоступен");
  }
  SSL_SESSION* session = nullptr;
  {
    std::lock_guard hold(cache->lock);
    auto it = cache->sessions.find(server);
    if (it == cache->sessions.end() || it->second.empty()) return std::nullopt;
    // The newest first. A TLS 1.3 ticket leaves the cache with its use.
    session = it->second.back();
    if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
      it->second.pop_back();
    } else {
      SSL_SESSION_up_ref(session);
    }
  }
  int offered = SSL_set_session(ssl, session);
  SSL_SESSION_free(session);
  if (offered != 1) return base::Error("сеанс TLS для возобновления не принят");
  return std::nullopt;
}

}  // namespace core::tls
