#include "platform/channel_access.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PipeAccess, InteractiveUsersReadWriteButCannotCreateInstances) {
  constexpr std::uint32_t kCreatePipeInstance = 0x0004;
  EXPECT_EQ(platform::interactiveUserPipeRights(), 0x0012019Bu);
  EXPECT_EQ(platform::interactiveUserPipeRights() & kCreatePipeInstance, 0u);
  EXPECT_EQ(platform::pipeSecurityDescriptor(), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
}

TEST(SocketAccess, RootAndLoginUsersOnly) {
  struct Case {
    std::uint32_t uid;
    bool allowed;
  } cases[] = {{0, true}, {1, false}, {33, false}, {999, false}, {1000, true},
               {59999, true}, {60000, false}, {61184, false}, {65534, false}};
  for (const auto& c : cases) EXPECT_EQ(platform::unixPeerAllowed(c.uid), c.allowed) << c.uid;
}

}  // namespace
