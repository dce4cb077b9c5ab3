/*
 * Tests how native functions are offered to the page without blocking its UI thread. A call
 * returns an empty string at once, its function runs on another thread, and the answer is
 * dispatched back to the UI thread as a script that carries the call's id. Gated functions run one
 * at a time and their answers are cancelled when the session's generation moves; ungated ones run
 * freely. A fake host stores the dispatched functions until the test's thread pumps them, which
 * lets a test place an identity change or a stop exactly between two steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bindings/bindings.hpp"

namespace {

using webhost::Arg;
using webhost::Param;
using namespace std::chrono_literals;

// Records what the bindings ask of a host; the test's thread plays the UI
// thread by pumping the dispatched functions.
class FakeHost : public webhost::Host {
 public:
  void init(const std::string& script) override { scripts.push_back(script); }
  void bind(const std::string& name, std::vector<Param> params, webhost::Native fn) override {
    bound[name] = {std::move(params), std::move(fn)};
  }
  void navigate(const std::string&) override {}
  void eval(const std::string& script) override { evals.push_back(script); }
  void dispatch(std::function<void()> fn) override {
    // Answers are dispatched from the calls' own threads while the test pumps, so the queue needs
    // the lock. The lists of scripts are touched only on the test's thread and need none.
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    wake_.notify_all();
  }
  void run() override {}
  void terminate() override {}
  void reveal() override {}
  void* window() override { return nullptr; }

  // Runs dispatched functions until `count` scripts were evaluated in all.
  bool pumpUntil(std::size_t count) {
    // One deadline covers the whole wait, not each function, so a missing answer fails the test
    // after ten seconds instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The count covers all scripts since the host was made: after pumpUntil(1), pumpUntil(2) waits
    // for one more.
    while (evals.size() < count) {
      std::unique_lock lock(mu_);
      if (!wake_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released before the function runs, because a function that dispatches again
      // would otherwise block on the same mutex.
      lock.unlock();
      fn();
    }
    return true;
  }
  // Counts answers that have been handed to the host but not yet run, which shows a test the
  // moment between the end of a call and its delivery.
  std::size_t queued() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  // The inner binding's call as the page's wrapper makes it.
  std::string call(const std::string& name, double id, std::vector<Arg> args = {}) {
    // The call's id travels as the first argument, a double like any number coming from the page.
    args.insert(args.begin(), id);
    // at() throws for a name that was never bound, so a misspelled name fails the test instead of
    // adding an empty entry.
    return bound.at("_" + name).second(args);
  }

  std::vector<std::string> scripts, evals;
  std::map<std::string, std::pair<std::vector<Param>, webhost::Native>> bound;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// The script expected for one answer. The literal must come already quoted and escaped.
std::string done(int id, const std::string& literal) {
  return "window.__veltoDone(" + std::to_string(id) + ", " + literal + ")";
}

TEST(BindAsync, BindsTheInnerNameWithTheCallIdFirstAndAddsTheWrapper) {
  FakeHost host;
  session::Gate gate;
  // A false result means no error, so the function was bound. The flag after the parameter list
  // says whether calls pass through the gate.
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoLabel", {Param::Text, Param::Text}, true,
                                   [](const std::vector<Arg>&) { return std::string(); }));
  ASSERT_EQ(host.bound.count("_veltoLabel"), 1u);
  // Two declared parameters become three, as the page's wrapper passes the id before its own
  // arguments.
  EXPECT_EQ(host.bound["_veltoLabel"].first, (std::vector{Param::Number, Param::Text, Param::Text}));
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0], bindings::wrapperScript("veltoLabel"));
  // The page calls the plain name, which the wrapper script defines, and the wrapper reaches the
  // native function under the name with the underscore.
  EXPECT_NE(host.scripts[0].find("window[\"veltoLabel\"]="), std::string::npos);
  EXPECT_NE(host.scripts[0].find("window[\"_veltoLabel\"]"), std::string::npos);
}

TEST(BindAsync, AcceptsTheFiveShapesOnly) {
  const std::vector<std::vector<Param>> good{
      {}, {Param::Boolean}, {Param::Text}, {Param::Text, Param::Text}, {Param::Number}};
  const std::vector<std::vector<Param>> bad{{Param::Text, Param::Boolean},
                                            {Param::Number, Param::Number},
                                            {Param::Boolean, Param::Boolean},
                                            {Param::Text, Param::Text, Param::Text},
                                            {Param::Number, Param::Text}};
  auto fn = [](const std::vector<Arg>&) { return std::string(); };
  for (const auto& shape : good) {
    FakeHost host;
    session::Gate gate;
    EXPECT_FALSE(bindings::bindAsync(host, gate, "veltoGood", shape, false, fn));
  }
  for (const auto& shape : bad) {
    FakeHost host;
    session::Gate gate;
    auto error = bindings::bindAsync(host, gate, "veltoOdd", shape, false, fn);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "bindAsync: неизвестный вид функции для veltoOdd");
    // The shape is checked before anything is registered, so a refused function leaves neither a
    // binding nor a wrapper script behind.
    EXPECT_TRUE(host.bound.empty());
    EXPECT_TRUE(host.scripts.empty());
  }
}

TEST(BindAsync, AnswersAtOnceAndDeliversTheEnvelopeAsAStringLiteral) {
  FakeHost host;
  session::Gate gate;
  std::vector<Arg> seen;
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoLabel", {Param::Text, Param::Text}, true,
                                   [&](const std::vector<Arg>& args) {
                                     seen = args;
                                     return std::string("{\"data\":\"a\\\"b\\n\"}");
                                   }));
  // The return value is empty because the result is not known yet; it arrives later through eval
  // under id 41.
  EXPECT_EQ(host.call("veltoLabel", 41, {std::string("1"), std::string("дом")}), "");
  ASSERT_TRUE(host.pumpUntil(1));
  // The id was taken off before the function ran, so it sees only the page's own arguments.
  // Reading the list here is in order, since the answer came through the locked queue after it was
  // written.
  EXPECT_EQ(seen, (std::vector<Arg>{std::string("1"), std::string("дом")}));
  // The envelope is JSON inside a script string, so its quotes and backslashes are escaped once
  // more.
  EXPECT_EQ(host.evals[0], done(41, R"("{\"data\":\"a\\\"b\\n\"}")"));
}

TEST(BindAsync, DeliveryScriptKeepsAnyTextALiteral) {
  EXPECT_EQ(bindings::deliveryScript(3, "a\"b\\c\n\x01</script>"),
            R"(window.__veltoDone(3, "a\"b\\c\n\u0001</script>"))");
  // Broken UTF-8 from a backend still gives the page an answer.
  EXPECT_EQ(bindings::deliveryScript(4, "\xff"), "window.__veltoDone(4, \"\xef\xbf\xbd\")");
}

TEST(BindAsync, AnswersArriveInTheOrderTheirCallsFinished) {
  FakeHost host;
  session::Gate gate;
  std::promise<void> secondDone;
  // A shared future lets the stored function wait on it however often it is called; a plain future
  // could be read only once.
  auto released = secondDone.get_future().share();
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoSlow", {}, false, [&](const std::vector<Arg>&) {
    released.wait();
    return std::string("slow");
  }));
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoFast", {}, false,
                                   [](const std::vector<Arg>&) { return std::string("fast"); }));
  host.call("veltoSlow", 1);
  host.call("veltoFast", 2);
  // The fast answer has to arrive while the slow call is still held, which works only if ungated
  // calls do not wait for each other. The slow one is released afterwards, so the order of answers
  // is certain.
  ASSERT_TRUE(host.pumpUntil(1));
  secondDone.set_value();
  ASSERT_TRUE(host.pumpUntil(2));
  EXPECT_EQ(host.evals, (std::vector<std::string>{done(2, "\"fast\""), done(1, "\"slow\"")}));
}

// A gated call waiting while sign-out runs is cancelled without running; the
// sign-out's own answer stands although it moved the generation; an ungated
// call made meanwhile gets its real answer.
TEST(BindAsync, ACallOvertakenBySignOutIsCancelledButTheSignOutItselfIsNot) {
  FakeHost host;
  session::Gate gate;
  std::promise<void> inside, release;
  auto released = release.get_future().share();
  std::atomic<int> configRuns{0};
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoSignOut", {}, true, [&](const std::vector<Arg>&) {
    // Tells the test that sign-out is now running inside the gate. Only then are the other calls
    // made, so the gated one is sure to find the gate taken.
    inside.set_value();
    released.wait();
    // The generation moves from inside the gated call, before its own answer is delivered, and
    // that answer must still go through.
    gate.Advance();
    return std::string("{\"data\":{\"signedOut\":true}}");
  }));
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoConfig", {}, true, [&](const std::vector<Arg>&) {
    ++configRuns;
    return std::string("{\"data\":{}}");
  }));
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoStatus", {}, false, [&](const std::vector<Arg>&) {
    return std::string("{\"data\":{\"phase\":\"on\"}}");
  }));

  host.call("veltoSignOut", 1);
  inside.get_future().wait();
  host.call("veltoConfig", 2);
  host.call("veltoStatus", 3);
  // Only the ungated status can finish while sign-out is held, so the first answer is certain to
  // be number 3.
  ASSERT_TRUE(host.pumpUntil(1));
  EXPECT_EQ(host.evals[0], done(3, R"("{\"data\":{\"phase\":\"on\"}}")"));
  release.set_value();
  ASSERT_TRUE(host.pumpUntil(3));
  EXPECT_EQ(configRuns, 0);
  // Once sign-out is released, its answer and the cancelled one may be queued in either order, so
  // they are compared as a set that ignores order.
  std::multiset<std::string> rest(host.evals.begin() + 1, host.evals.end());
  EXPECT_EQ(rest, (std::multiset<std::string>{done(1, R"("{\"data\":{\"signedOut\":true}}")"),
                                              done(2, R"("{\"cancelled\":true}")")}));
}

// The identity may also change after a call ended and before its answer is
// handed over on the UI thread: the answer is then stale too, for gated calls
// only.
TEST(BindAsync, AChangeBeforeDeliveryCancelsGatedAnswersOnly) {
  FakeHost host;
  session::Gate gate;
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoAccounts", {}, true,
                                   [](const std::vector<Arg>&) { return std::string("{\"data\":1}"); }));
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoJournal", {}, false,
                                   [](const std::vector<Arg>&) { return std::string("{\"data\":2}"); }));
  host.call("veltoAccounts", 5);
  host.call("veltoJournal", 6);
  // Waits until both answers sit in the queue. Nothing is pumped yet, so the change of identity
  // below falls after the calls have ended and before delivery.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (host.queued() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  gate.Advance();
  ASSERT_TRUE(host.pumpUntil(2));
  // The two calls ran on different threads and may have finished in either order.
  std::multiset<std::string> got(host.evals.begin(), host.evals.end());
  EXPECT_EQ(got, (std::multiset<std::string>{done(5, R"("{\"cancelled\":true}")"), done(6, R"("{\"data\":2}")")}));
}

TEST(BindAsync, GatedCallsRunOneAtATime) {
  FakeHost host;
  session::Gate gate;
  std::atomic<int> inside{0}, most{0};
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoConnect", {}, true, [&](const std::vector<Arg>&) {
    int now = ++inside;
    most = std::max(most.load(), now);
    // Holding each call for a few milliseconds gives the other three time to overlap with it,
    // which would raise the maximum above 1.
    std::this_thread::sleep_for(5ms);
    --inside;
    return std::string("{}");
  }));
  for (int id = 1; id <= 4; ++id) host.call("veltoConnect", id);
  ASSERT_TRUE(host.pumpUntil(4));
  EXPECT_EQ(most, 1);
}

TEST(BindAsync, AnIdThatIsNoWholeNumberStartsNoCall) {
  FakeHost host;
  session::Gate gate;
  std::atomic<int> runs{0};
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoStatus", {}, false, [&](const std::vector<Arg>&) {
    ++runs;
    return std::string("{}");
  }));
  // 1.5 has a fraction, and the other two lie far outside any integer type, where the conversion
  // itself is undefined in C++. The id must therefore be checked before it is converted.
  for (double id : {1.5, 1e300, -1e300}) EXPECT_EQ(host.call("veltoStatus", id), "");
  // There is no event to wait for when nothing should happen, so a started call is given 20 ms to
  // show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(host.queued(), 0u);
}

TEST(BindAsync, NothingReachesAHostAfterStop) {
  FakeHost host;
  session::Gate gate;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> returned{false};
  ASSERT_FALSE(bindings::bindAsync(host, gate, "veltoStatus", {}, false, [&](const std::vector<Arg>&) {
    released.wait();
    returned = true;
    return std::string("{}");
  }));
  host.call("veltoStatus", 1);
  // The host is stopped while the call is still held in its function, so the answer is produced
  // only after the stop and has to be dropped.
  bindings::stop(host);
  release.set_value();
  while (!returned) std::this_thread::sleep_for(1ms);
  // The flag is set before the function returns, so the pause leaves time for the step after it,
  // where an answer would be dispatched.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host.queued(), 0u);
}

}  // namespace
