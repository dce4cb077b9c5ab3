/*
 * Checks that a gate runs callables one at a time, and only for callers naming the current
 * generation. Advance raises that number, after which Run with the old one returns false without
 * calling anything.
 */
#include "session/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(Gate, RunsOnlyForTheCurrentGeneration) {
  session::Gate gate;
  EXPECT_EQ(gate.Generation(), 0u);
  int calls = 0;
  EXPECT_TRUE(gate.Run(0, [&] { ++calls; }));
  gate.Advance();
  EXPECT_EQ(gate.Generation(), 1u);
  EXPECT_FALSE(gate.Run(0, [&] { ++calls; }));
  EXPECT_EQ(calls, 1);
}

// The generation is compared before the callable starts. Advance and Generation must also be
// callable from inside a run without blocking on it.
TEST(Gate, AChangeMadeInsideDoesNotCancelItsOwnRun) {
  session::Gate gate;
  std::uint64_t after = 0;
  EXPECT_TRUE(gate.Run(0, [&] {
    gate.Advance();
    after = gate.Generation();
  }));
  EXPECT_EQ(after, 1u);
}

// A call waiting at the gate while sign-out runs must not reach the backend.
TEST(Gate, ACallQueuedBehindASignOutIsCancelled) {
  session::Gate gate;
  std::promise<void> inside, queued;
  std::atomic<bool> laterRan{false};
  std::thread signOut([&] {
    gate.Run(0, [&] {
      inside.set_value();
      queued.get_future().wait();
      gate.Advance();
    });
  });
  inside.get_future().wait();
  auto later = std::async(std::launch::async, [&] { return gate.Run(0, [&] { laterRan = true; }); });
  // The second call may or may not have reached the gate by now. Either way it can enter only
  // after Advance, when generation 0 is out of date.
  queued.set_value();
  EXPECT_FALSE(later.get());
  signOut.join();
  EXPECT_FALSE(laterRan);
}

TEST(Gate, RunsOneAtATime) {
  session::Gate gate;
  // Two overlapping callables would raise inside to 2, and most would keep that value.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        gate.Run(0, [&] {
          int now = ++inside;
          most = std::max(most.load(), now);
          --inside;
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(most, 1);
}

}  // namespace
