#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace {

// /bin/sh serves as a program with known behaviour; runProcess itself never
// goes through a shell.
TEST(RunProcess, CollectsBothStreamsAndTheExitCode) {
  auto r = platform::runProcess("/bin/sh", {"-c", "echo out; echo err >&2; echo more; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->output, "out\nerr\nmore\n");
}

TEST(RunProcess, ArgumentsArriveUnchanged) {
  std::vector<std::string> args{"-c", "printf '[%s]' \"$@\"", "sh", "name=Velto VPN — служба", "", "a\"b'c", "$HOME;*"};
  auto r = platform::runProcess("/bin/sh", args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "[name=Velto VPN — служба][][a\"b'c][$HOME;*]");
}

TEST(RunProcess, FeedsInputWhileReadingOutput) {
  // Larger than any pipe buffer in both directions: a program that echoes as it
  // reads would stall if input and output were not handled together.
  std::string big(1 << 20, 'x');
  auto r = platform::runProcess("/bin/cat", {}, big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->output.size(), big.size());

  auto empty = platform::runProcess("/bin/cat", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->output, "");
}

TEST(RunProcess, ProgramThatIgnoresItsInput) {
  auto r = platform::runProcess("/bin/true", {}, std::string(1 << 20, 'x'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
}

TEST(RunProcess, MissingProgramIsAStartError) {
  auto r = platform::runProcess("/nonexistent/netsh", {"advfirewall"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "не удалось запустить /nonexistent/netsh: No such file or directory");
}

TEST(RunProcess, NoSearchInPath) { EXPECT_FALSE(platform::runProcess("sh", {"-c", "true"})); }

}  // namespace
