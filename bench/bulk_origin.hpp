#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace bench {

// An HTTP/1.1 origin on 127.0.0.1 for the proxy benchmarks. "GET /bytes/N"
// answers N bytes of any size, written from one small buffer over and over,
// so that the origin costs next to nothing beside the proxies being measured
// and starts sending at once; anything else gets 400 and the connection ends.
// Connections stay open between requests, each on a thread of its own.
class BulkOrigin {
 public:
  BulkOrigin();
  ~BulkOrigin();
  BulkOrigin(const BulkOrigin&) = delete;
  BulkOrigin& operator=(const BulkOrigin&) = delete;

  // 0 when the origin could not listen.
  std::uint16_t port() const { return port_; }

 private:
  void acceptLoop();
  void serve(int fd);
  void forget(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace bench
