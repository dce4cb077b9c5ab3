#pragma once

#include <functional>
#include <memory>

#include "base/error.hpp"

// One copy of the desktop program with a window: the first copy holds a lock
// for its whole life, and a later copy asks it to show itself and leaves.
// Windows: the named mutex "Global\VeltoVPN-Window" (one copy on the machine)
// and the window message WM_APP+2. Linux: a lock file and a unix socket in the
// user's runtime folder ($XDG_RUNTIME_DIR, else /tmp/veltovpn-<uid>), so one
// copy per user.
namespace platform {

// Hears the wakes of later copies until closed or destroyed.
class WakeListener {
 public:
  virtual ~WakeListener() = default;
  // Stops hearing; a wake being handled finishes first, so neither this nor
  // the destructor may be called from `onWake` itself. Safe to call twice.
  virtual void close() = 0;
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // From now on `onWake` runs, on a thread of the listener's own, once for
  // every wake a later copy sends, those sent since the lock was taken
  // included. Windows: the wake is a message to the window, whose procedure
  // handles it, so the listener does nothing.
  virtual base::Result<std::unique_ptr<WakeListener>> listen(std::function<void()> onWake) = 0;
};

// The lock when this copy is the first; nullptr when another copy holds it.
// The lock is held for as long as the object lives.
base::Result<std::unique_ptr<InstanceLock>> claimInstance();

// Asks the copy holding the lock to show itself; nothing when there is none.
// Returns within about a second whatever the other copy does.
void wakeInstance();

}  // namespace platform
