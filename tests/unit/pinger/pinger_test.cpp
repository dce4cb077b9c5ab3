#include "pinger/pinger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "support/held_listener.hpp"

namespace {

using namespace std::chrono_literals;
using pinger::Latencies;
using testing_support::ListenSpec;

TEST(PickSample, MiddleOfTheSamplesOfAtLeastAMillisecond) {
  struct Case {
    std::vector<std::chrono::nanoseconds> samples;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {{40ms, 25ms, 31ms}, 31},  {{25ms, 40ms}, 40},
      {{40ms, 25ms}, 40},        {{17ms}, 17},
      {{}, std::nullopt},        {{999us, 500us, 0ns}, std::nullopt},
      {{999us, 40ms, 25ms}, 40},  // the fast one is dropped, not counted as a zero
      {{1ms, 1999us, 900us}, 1},  // cut, not rounded
      {{2500ms, 3ms, 12ms}, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(pinger::pickSample(c.samples), c.want) << ::testing::PrintToString(c.want);
}

TEST(Measure, NothingToMeasureAnswersAtOnce) { EXPECT_TRUE(pinger::Pinger(1).Measure({}).empty()); }

// Resolver stand-in: the tests never ask the system's resolver anything.
struct Names {
  std::mutex mu;
  std::set<std::string> asked;
  pinger::Lookup lookup() {
    return [this](const std::string& host) -> base::Result<std::vector<std::string>> {
      {
        std::lock_guard lock(mu);
        asked.insert(host);
      }
      if (host == "six-first.invalid") return std::vector<std::string>{"::1", "127.0.0.3"};
      if (host == "empty.invalid") return std::vector<std::string>{};
      return base::Error("lookup " + host + ": no such host");
    };
  }
};

// Each paced listener holds every handshake until the client sends its SYN
// again, about a second later, so its times are well above a millisecond.
// One host per listener: two would compete for its one free place.
TEST(Measure, HostsOnLoopback) {
  const std::vector<ListenSpec> specs = {{"127.0.0.1", true}, {"::1", true}};
  std::uint16_t port = 0;
  auto listeners = testing_support::listenOnOnePort(specs, port);
  ASSERT_EQ(listeners.size(), specs.size());
  for (auto& l : listeners) l->pace(400ms);
  Names names;
  pinger::Pinger probe(port, names.lookup());
  Latencies got = probe.Measure({
      {"v4", "127.0.0.1"},
      {"named", "six-first.invalid"},  // ::1 first, 127.0.0.3 (nothing there) second
      {"unknown", "nowhere.invalid"},
      {"no-address", "empty.invalid"},
      {"refused", "127.0.0.3"},
  });
  EXPECT_EQ(names.asked, (std::set<std::string>{"six-first.invalid", "nowhere.invalid", "empty.invalid"}));
  Latencies v6 = probe.Measure({{"v6", "::1"}});
  got.insert(v6.begin(), v6.end());
  EXPECT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  for (const char* name : {"v4", "named", "v6"}) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_GE(got[name], 500) << name;
    EXPECT_LT(got[name], 2500) << name;
  }
}

// A loopback handshake completes in well under a millisecond and is not
// believed. A machine busy enough can stretch two of three past a
// millisecond, so a few rounds are allowed for one clean one.
TEST(Measure, AHostUnderAMillisecondAwayIsLeftOut) {
  std::uint16_t port = 0;
  auto listeners = testing_support::listenOnOnePort({{"127.0.0.2", false}}, port);
  ASSERT_EQ(listeners.size(), 1u);
  bool leftOut = false;
  for (int round = 0; round < 5 && !leftOut; ++round)
    leftOut = pinger::Pinger(port, Names().lookup()).Measure({{"near", "127.0.0.2"}}).empty();
  EXPECT_TRUE(leftOut);
}

// Hosts that never answer cost three attempts of 2.5 s each, all hosts at
// once; those that do answer are unaffected. The time it takes is measured in
// bench/, not asserted here.
TEST(Measure, SilentHostsDoNotHoldUpTheOthers) {
  std::vector<ListenSpec> specs;
  pinger::Hosts input;
  for (int i = 1; i <= 50; ++i) {
    std::string address = "127.0.0." + std::to_string(i);
    specs.push_back({address, true});
    input["n" + std::to_string(i)] = address;
  }
  std::uint16_t port = 0;
  auto listeners = testing_support::listenOnOnePort(specs, port);
  ASSERT_EQ(listeners.size(), specs.size());
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < 40; ++i) listeners[i]->release();  // the last ten never answer
  });
  Names names;
  Latencies got = pinger::Pinger(port, names.lookup()).Measure(input);
  EXPECT_TRUE(names.asked.empty());
  release.join();
  // Each of the forty had one handshake after a SYN retry, so each has an answer.
  EXPECT_EQ(got.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_TRUE(got.count("n" + std::to_string(i))) << i;
  for (int i = 41; i <= 50; ++i) EXPECT_FALSE(got.count("n" + std::to_string(i))) << i;
}

}  // namespace
