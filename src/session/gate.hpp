#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Calls that act for the signed-in user run one at a time, and a call made
// for one identity never runs after the identity changed under it.
namespace session {

class Gate {
 public:
  // The session generation: moves on by one each time the signed-in identity
  // changes, never back.
  std::uint64_t Generation() const { return generation_.load(); }
  // Called right after the identity changed; takes no lock, so a call running
  // under the gate may change the identity itself.
  void Advance() { generation_.fetch_add(1); }

  // Runs `fn` under the gate's lock if the generation is still `generation`
  // once the lock is held; answers whether it ran.
  bool Run(std::uint64_t generation, const std::function<void()>& fn);

 private:
  std::mutex mu_;
  std::atomic<std::uint64_t> generation_{0};
};

// The program's one gate.
Gate& gate();

}  // namespace session
