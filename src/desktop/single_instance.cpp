/*
 * Keeps the single-copy lock in one static slot that already() fills and listenForWake() reads, so
 * already() has to be called first.
 */
#include "desktop/single_instance.hpp"

namespace desktop {
namespace {

std::unique_ptr<platform::InstanceLock>& heldLock() {
  static std::unique_ptr<platform::InstanceLock> lock;
  return lock;
}

}  // namespace

bool already(diag::Log& log) {
  auto claimed = platform::claimInstance();
  if (!claimed) {
    log.Line("замок одной копии не создан: " + claimed.error().text());
    // The slot stays empty here, so a later listenForWake() returns an error although this copy
    // runs as the first.
    return false;
  }
  // A claim that succeeds but holds no lock means that another copy has it.
  if (!*claimed) return true;
  heldLock() = std::move(*claimed);
  return false;
}

void wakeExisting() { platform::wakeInstance(); }

base::Result<std::unique_ptr<platform::WakeListener>> listenForWake(std::function<void()> onWake) {
  if (!heldLock()) return base::Error("пробуждение не слушается: замок одной копии не у этой копии");
  return heldLock()->listen(std::move(onWake));
}

}  // namespace desktop
