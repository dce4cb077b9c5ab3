#include "platform/accept_step.hpp"

#include <cerrno>

namespace platform {
namespace {

// Windows error codes, spelled out so that the decision is tested on every
// platform.
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kBrokenPipe = 109;          // ERROR_BROKEN_PIPE
constexpr std::uint32_t kNoData = 232;              // ERROR_NO_DATA
constexpr std::uint32_t kPipeNotConnected = 233;    // ERROR_PIPE_NOT_CONNECTED
constexpr std::uint32_t kPipeConnected = 535;       // ERROR_PIPE_CONNECTED
constexpr std::uint32_t kOperationAborted = 995;    // ERROR_OPERATION_ABORTED
constexpr std::uint32_t kIoPending = 997;           // ERROR_IO_PENDING
constexpr std::uint32_t kNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
constexpr std::uint32_t kOutOfMemory = 14;          // ERROR_OUTOFMEMORY
constexpr std::uint32_t kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES

}  // namespace

AcceptStep pipeConnectStep(std::uint32_t code) {
  switch (code) {
    // A client that connected between the creation of the instance and our
    // call is as connected as one we waited for.
    case kSuccess:
    case kPipeConnected: return AcceptStep::Serve;
    case kIoPending: return AcceptStep::Wait;
    // The client connected and closed before we looked (ERROR_NO_DATA), or
    // went away while we waited: the instance is dropped, the loop goes on.
    case kNoData:
    case kBrokenPipe:
    case kPipeNotConnected:
    case kOperationAborted: return AcceptStep::Again;
    case kNotEnoughMemory:
    case kOutOfMemory:
    case kNoSystemResources: return AcceptStep::Pause;
    default: return AcceptStep::Fail;
  }
}

AcceptStep socketAcceptStep(int err) {
  switch (err) {
    case 0: return AcceptStep::Serve;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR: return AcceptStep::Wait;
    // The client left before we took it, or its connection failed on the way
    // (accept(2) hands pending network errors to the caller).
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT: return AcceptStep::Again;
    // Clients holding every descriptor or buffer we may have: they let go
    // eventually, and the loop must still be there then.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return AcceptStep::Pause;
    default: return AcceptStep::Fail;
  }
}

}  // namespace platform
