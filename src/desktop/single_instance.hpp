#pragma once

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "common/diag.hpp"
#include "platform/single_instance.hpp"

// One copy with a window: the first copy keeps the lock for the rest of the
// process's life; a later copy wakes it and leaves.
namespace desktop {

// True when another copy holds the lock. A lock that cannot be made is
// logged, and the program runs as the first copy.
bool already(diag::Log& log);

// Asks the running copy to show its window and fetch a pending link.
void wakeExisting();

// For the first copy: `onWake` runs on a thread of the listener's own for
// every wake, until the listener is closed (close it before whatever
// `onWake` reaches goes away). An error when already() has not made this
// copy the first. Windows: the window procedure hears the wake message,
// and the listener does nothing.
base::Result<std::unique_ptr<platform::WakeListener>> listenForWake(std::function<void()> onWake);

}  // namespace desktop
