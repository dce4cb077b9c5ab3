#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/name_lookup.hpp"
#include "platform/net.hpp"

namespace platform {
namespace {
// Shared with the lookup thread, which may outlive the call when it times out.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<std::vector<std::string>> result{base::Error("")};
};
}  // namespace

base::Result<std::vector<std::string>> resolveHost(const std::string& host, std::chrono::milliseconds timeout) {
  auto state = std::make_shared<Lookup>();
  std::thread([state, host] {
    auto result = lookupHost(host);
    std::lock_guard lock(state->mu);
    state->result = std::move(result);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, timeout, [&] { return state->done; }))
    return base::Error("lookup " + host + ": время ожидания истекло");
  return state->result;
}

}  // namespace platform
