#pragma once

#include <signal.h>

namespace platform {

// SIGTERM and SIGINT: blocked in every thread at start and taken with sigwait.
sigset_t stopSignals();

}  // namespace platform
