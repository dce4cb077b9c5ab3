#include "session/gate.hpp"

namespace session {

bool Gate::Run(std::uint64_t generation, const std::function<void()>& fn) {
  std::lock_guard lock(mu_);
  if (generation_.load() != generation) return false;
  fn();
  return true;
}

Gate& gate() {
  static Gate shared;
  return shared;
}

}  // namespace session
