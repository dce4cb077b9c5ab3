/*
 * Feeds route notices to a fresh NetworkChanges and checks that take() compares where the routes
 * ended up with where they stood at the previous take(), rather than counting notices.
 */
#include <gtest/gtest.h>

#include "core/net/network_changes.hpp"

namespace core {
namespace {

struct Notice {
  const char* key;
  bool present;
};

TEST(NetworkChanges, OnlyAChangedSetOfDefaultRoutesCounts) {
  struct Case {
    const char* what;
    std::vector<Notice> before;  // taken once, as the starting point
    // Noted in order: with gw-a present before, false then true ends where it began and gives no
    // change, yet false for a key never noted gives one.
    std::vector<Notice> burst;
    bool changed;
  } cases[] = {
      {"a new default route", {}, {{"gw-a", true}}, true},
      {"the default route went away", {}, {{"gw-a", false}}, true},
      {"another network: one route out, another in", {{"gw-a", true}}, {{"gw-a", false}, {"gw-b", true}}, true},
      {"taken away and put back (a lease renewed)", {{"gw-a", true}}, {{"gw-a", false}, {"gw-a", true}}, false},
      {"put back after it went away", {{"gw-a", false}}, {{"gw-a", true}}, true},
      {"the same route announced again", {{"gw-a", true}}, {{"gw-a", true}}, false},
      {"nothing heard", {{"gw-a", true}}, {}, false},
  };
  for (const auto& c : cases) {
    NetworkChanges changes;
    for (const auto& n : c.before) changes.note(n.key, n.present);
    // Drops the starting notes' own result, which would otherwise mix into the burst's.
    changes.take();
    for (const auto& n : c.burst) changes.note(n.key, n.present);
    EXPECT_EQ(changes.take(), c.changed) << c.what;
    EXPECT_FALSE(changes.take()) << c.what << ": a change counts once";
  }
}

TEST(NetworkChanges, LostNoticesCountAsAChangeOnce) {
  NetworkChanges changes;
  // No key is noted, so the loss alone must make take() true.
  changes.noteLost();
  EXPECT_TRUE(changes.take());
  EXPECT_FALSE(changes.take());
}

}  // namespace
}  // namespace core
