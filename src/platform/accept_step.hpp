#pragma once

#include <cstdint>

// What the control channel's accept loop does with each answer of the system.
// Nothing a client does may end the loop: a client that connects and leaves at
// once, or that opens connections until the process runs out of descriptors,
// costs it a turn or a short pause, never the channel.
namespace platform {

enum class AcceptStep {
  Serve,  // a client is connected: serve it
  Wait,   // the operation is under way: wait for it to finish
  Again,  // this client is gone or the attempt was cut short: accept the next one
  Pause,  // the system is short of resources: pause briefly, then accept again
  Fail,   // the listener itself is broken
};

// A Windows error code from ConnectNamedPipe, or from GetOverlappedResult
// after a pending ConnectNamedPipe (0 when it succeeded).
AcceptStep pipeConnectStep(std::uint32_t code);

// An errno value from accept().
AcceptStep socketAcceptStep(int err);

}  // namespace platform
