#pragma once

#include <cstdint>

namespace testing_support {

// A TCP port on 127.0.0.1 that nothing used a moment ago, for programs that
// must be told their port before they start; outside the range the system
// picks ports of outgoing connections from.
std::uint16_t freeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool loopbackPortAccepts(std::uint16_t port);

}  // namespace testing_support
