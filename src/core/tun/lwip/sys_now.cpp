#include <chrono>
#include <cstdint>

// lwIP's only clock: milliseconds from an arbitrary start, wrapping as lwIP
// expects. Its TCP timers (retransmission, TIME-WAIT, keepalive) run from it.
extern "C" std::uint32_t sys_now() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
