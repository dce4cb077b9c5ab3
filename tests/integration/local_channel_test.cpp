// The platform's local channel itself: a unix socket on Linux, the named pipe
// under Wine.
#include "platform/local_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

platform::Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// A client that connects and closes before the server looks at it (on Windows
// ConnectNamedPipe then answers ERROR_NO_DATA) is no reason to stop accepting:
// each round one such client comes first, and the next client is still served.
TEST(LocalChannel, ClientsThatLeaveAtOnceNeverEndAccepting) {
  testing_support::TempDir dir;
  const std::string name = testing_support::testChannelName(dir);
  auto listener = platform::listenLocal(name);
  ASSERT_TRUE(listener) << listener.error().text();
  for (int round = 0; round < 25; ++round) {
    {
      auto gone = platform::dialLocal(name, 5s);
      ASSERT_TRUE(gone) << gone.error().text();
    }
    bool clientDone = false;
    std::thread client([&] {
      auto conn = platform::dialLocal(name, 5s);
      std::string reply;
      if (conn && !(*conn)->writeAll("ping\n", in(5s))) {
        char buf[16];
        auto n = (*conn)->readSome(buf, sizeof buf, in(5s));
        if (n) reply.assign(buf, *n);
      }
      clientDone = reply == "pong\n";
      // Unblocks the server's accept should this client never have reached it.
      if (!clientDone) (*listener)->close();
    });
    bool answered = false;
    for (int i = 0; i < 3 && !answered; ++i) {
      auto conn = (*listener)->accept();
      if (!conn) {
        ADD_FAILURE() << "round " << round << ": " << conn.error().text();
        break;
      }
      char buf[16];
      auto n = (*conn)->readSome(buf, sizeof buf, in(5s));
      if (n && *n > 0) {
        answered = !(*conn)->writeAll("pong\n", in(5s));
      }
    }
    client.join();
    ASSERT_TRUE(answered && clientDone) << "round " << round;
  }
}

}  // namespace
