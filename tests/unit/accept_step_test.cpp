#include "platform/accept_step.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::AcceptStep;

TEST(AcceptStep, PipeClientsThatComeAndGoNeverEndTheLoop) {
  struct Case {
    std::uint32_t code;
    AcceptStep step;
  } cases[] = {
      {0, AcceptStep::Serve},     // connected while we waited
      {535, AcceptStep::Serve},   // ERROR_PIPE_CONNECTED: connected before we looked
      {997, AcceptStep::Wait},    // ERROR_IO_PENDING
      {232, AcceptStep::Again},   // ERROR_NO_DATA: connected and closed before we looked
      {109, AcceptStep::Again},   // ERROR_BROKEN_PIPE
      {233, AcceptStep::Again},   // ERROR_PIPE_NOT_CONNECTED
      {995, AcceptStep::Again},   // ERROR_OPERATION_ABORTED
      {8, AcceptStep::Pause},     // ERROR_NOT_ENOUGH_MEMORY
      {14, AcceptStep::Pause},    // ERROR_OUTOFMEMORY
      {1450, AcceptStep::Pause},  // ERROR_NO_SYSTEM_RESOURCES
      {6, AcceptStep::Fail},      // ERROR_INVALID_HANDLE: our own instance is broken
      {5, AcceptStep::Fail},      // ERROR_ACCESS_DENIED
  };
  for (const auto& c : cases) EXPECT_EQ(platform::pipeConnectStep(c.code), c.step) << c.code;
}

TEST(AcceptStep, SocketClientsThatComeAndGoNeverEndTheLoop) {
  struct Case {
    int err;
    AcceptStep step;
  } cases[] = {
      {EAGAIN, AcceptStep::Wait},      {EINTR, AcceptStep::Wait},    {ECONNABORTED, AcceptStep::Again},
      {ECONNRESET, AcceptStep::Again}, {EPROTO, AcceptStep::Again},  {EMFILE, AcceptStep::Pause},
      {ENFILE, AcceptStep::Pause},     {ENOBUFS, AcceptStep::Pause}, {ENOMEM, AcceptStep::Pause},
      {EBADF, AcceptStep::Fail},       {EINVAL, AcceptStep::Fail},   {ENOTSOCK, AcceptStep::Fail},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::socketAcceptStep(c.err), c.step) << c.err;
}

}  // namespace
