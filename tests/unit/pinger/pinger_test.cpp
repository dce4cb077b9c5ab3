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
      {{40ms, 25ms, 31ms}, 31},
      {{25ms, 40ms}, 40},
      {{40ms, 25ms}, 40},
      {{17ms}, 17},
      {{}, std::nullopt},
      {{999us, 500us, 0ns}, std::nullopt},
      {{999us, 40ms, 25ms}, 40},   // the fast one is dropped, not counted as a zero
      {{1ms, 1999us, 900us}, 1},   // cut, not rounded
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
      if (host == "six-first.invalid") return std::vector<std::string>{"::1", "127.0.0.1"};
      if (host == "empty.invalid") return std::vector<std::string>{};
      return base::Error("lookup " + host + ": no such host");
    };
  }
};

void releaseLater(std::vector<std::unique_ptr<testing_support::HeldListener>>& listeners,
                  const std::vector<ListenSpec>& specs, std::thread& thread) {
  thread = std::thread([&listeners, &specs] {
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < specs.size(); ++i)
      if (specs[i].held) listeners[i]->release();
  });
}

// Each held listener makes its first handshake wait for the client's second
// SYN, about a second; the other two handshakes to it then finish at once,
// under a millisecond, and must not count.
TEST(Measure, HostsOnLoopback) {
  const std::vector<ListenSpec> specs = {
      {"127.0.0.1", true},   // slow first handshake
      {"127.0.0.2", false},  // always under a millisecond
      {"::1", true},
  };
  std::uint16_t port = 0;
  auto listeners = testing_support::listenOnOnePort(specs, port);
  ASSERT_EQ(listeners.size(), specs.size());
  Names names;
  pinger::Pinger probe(port, names.lookup());
  std::thread release;
  releaseLater(listeners, specs, release);
  Latencies got = probe.Measure({
      {"v4", "127.0.0.1"},
      {"near", "127.0.0.2"},
      {"v6", "::1"},
      {"named", "six-first.invalid"},  // dialled at ::1, the first address
      {"unknown", "nowhere.invalid"},
      {"no-address", "empty.invalid"},
      {"refused", "127.0.0.3"},
  });
  release.join();
  EXPECT_EQ(names.asked, (std::set<std::string>{"six-first.invalid", "nowhere.invalid", "empty.invalid"}));
  EXPECT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  for (const char* name : {"v4", "v6", "named"}) {
    ASSERT_TRUE(got.count(name)) << name;
    // One retained sample, the slow one: the two fast ones were dropped.
    EXPECT_GE(got[name], 500) << name;
    EXPECT_LT(got[name], 2500) << name;
  }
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
  EXPECT_EQ(got.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_GE(got["n" + std::to_string(i)], 500) << i;
  for (int i = 41; i <= 50; ++i) EXPECT_FALSE(got.count("n" + std::to_string(i))) << i;
}

}  // namespace
