// The backend client against the stand-in backend (tools/backend), as the
// desktop program will use it: sign-in, locations, accesses, devices, report
// and version check, and what the stand-in recorded of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "api/client.hpp"
#include "api/endpoints.hpp"
#include "common/files.hpp"
#include "support/stand_in_backend.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The stand-in with a folder of its own for the whole suite.
class StandIn {
 public:
  StandIn() : backend_(dir_.path(), BACKEND_SCRIPT, 3) {}
  const std::string& error() const { return backend_.error(); }
  std::string origin() const { return backend_.origin(); }
  std::vector<nlohmann::json> recorded() const { return backend_.recorded(); }

 private:
  // Declared before backend_, so the folder exists when the backend starts in it and is removed
  // only after the backend is gone.
  testing_support::TempDir dir_;
  testing_support::StandInBackend backend_;
};

class BackendTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { standIn_ = new StandIn(); }
  static void TearDownTestSuite() {
    delete standIn_;
    standIn_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(standIn_->error(), ""); }

  // Makes a client that reports the given version. The connection object is static: the first call
  // creates it and later clients reuse it. The token callback holds this, so a client must not
  // outlive the fixture.
  api::Client client(std::string version = "0.3.29") {
    static auto http = api::HttpsClient::create({});
    api::ClientSettings settings;
    settings.origin = standIn_->origin();
    settings.version = std::move(version);
    // Reads token_ when asked instead of copying it now, so a client made before sign-in picks up
    // the token that setToken stores later. Both sides take mu_, because the callback may run on
    // another thread.
    settings.token = [this] {
      std::lock_guard lock(mu_);
      return token_;
    };
    settings.installId = [] { return std::string(64, 'a'); };
    settings.deviceModel = [] { return std::string("Surface Pro"); };
    return api::Client(*http, settings);
  }
  void setToken(std::string t) {
    std::lock_guard lock(mu_);
    token_ = std::move(t);
  }

  static StandIn* standIn_;
  std::mutex mu_;
  std::string token_;
};

StandIn* BackendTest::standIn_ = nullptr;

// Empty on success, so it can be streamed into an assertion whatever the outcome; failure is
// dereferenced only when there is one.
std::string text(const api::Outcome<api::Map>& o) { return o.ok() ? "" : api::failureText(*o.failure); }

TEST_F(BackendTest, SignInByLinkThenLocationsAndAccesses) {
  auto c = client();
  c.setLanguage("ru");
  EXPECT_FALSE(c.call("POST", api::path::kAuthRequest, api::Map{{"email", "x"}, {"lang", "ru"}}, false).ok());
  auto poll = c.RequestLink("user@velto.test");
  ASSERT_TRUE(poll.ok()) << api::failureText(*poll.failure);
  std::string token;
  // Polls at most five times without a pause. Each answer must be either "ok" with a token or
  // "wait"; five waits leave the token empty and fail the assertion after the loop.
  for (int i = 0; i < 5 && token.empty(); ++i) {
    auto state = c.PollLink(*poll.value);
    ASSERT_TRUE(state.ok()) << text(state);
    if ((*state.value)["state"] == "ok") {
      token = (*state.value)["token"];
    } else {
      EXPECT_EQ((*state.value)["state"], "wait");
    }
  }
  ASSERT_FALSE(token.empty());
  setToken(token);

  auto config = c.Config({});
  ASSERT_TRUE(config.ok()) << text(config);
  const auto& cfg = *config.value;
  EXPECT_EQ(cfg["account"]["email"], "user@velto.test");
  // No latencies were sent with this request, so the backend asks for them. The next request
  // brings 40 for nl-1 and 35 for de-1, and the lower one is assigned.
  EXPECT_EQ(cfg["assign_reason"], "need_pings");
  ASSERT_EQ(cfg["nodes"].size(), 3u);
  EXPECT_EQ(cfg["nodes"][0]["port"], 18443);
  EXPECT_EQ(cfg["nodes"][0]["profiles"][0]["transport"], "ws");
  EXPECT_EQ(cfg["countries"][2]["state"], "full");
  auto measured = c.Config({{"nl-1", 40}, {"de-1", 35}});
  ASSERT_TRUE(measured.ok());
  EXPECT_EQ((*measured.value)["assigned"], "de-1");

  // A refusal has no value, only a failure, and backendError gives the code the backend answered
  // with.
  auto full = c.Location("fi", {});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(api::backendError(*full.failure)->Code, 409);
  auto moved = c.Location("nl", {{"nl-1", 40}});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved.value)["assigned"], "nl-1");

  auto promo = c.call("POST", api::path::kPromo, api::Map{{"code", "VELTO30"}}, true);
  ASSERT_TRUE(promo.ok());
  EXPECT_EQ((*promo.value)["message"], "Промокод принят: +30 дней");
  auto refused = c.call("POST", api::path::kPromo, api::Map{{"code", "OLD2020"}}, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(api::failureText(*refused.failure), "Срок действия промокода истёк");

  auto accesses = c.call("GET", api::path::kAccesses, std::nullopt, true);
  ASSERT_TRUE(accesses.ok());
  EXPECT_EQ((*accesses.value)["accesses"].size(), 3u);
  auto share = c.call("POST", api::path::access("a3", "/share"), std::nullopt, true);
  ASSERT_TRUE(share.ok()) << text(share);
  EXPECT_THAT((*share.value)["url"].get<std::string>(), HasSubstr("/join/"));
  EXPECT_TRUE(c.call("POST", api::path::access("a3", "/label"), api::Map{{"label", "Планшет"}}, true).ok());
  // The slash belongs to the access name and must travel escaped, as a3%2Flabel. Sent as it is, it
  // would split the name into two path segments and address something under a3.
  auto odd = c.call("POST", api::path::access("a3/label", "/take"), std::nullopt, true);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(api::failureText(*odd.failure), "Доступ не найден");
  auto take = c.call("POST", api::path::access("a3", "/take"), std::nullopt, true);
  ASSERT_TRUE(take.ok());
  EXPECT_TRUE(take.value->contains("nodes"));
  // Report returns a value only on failure, so an empty result means the report was accepted.
  EXPECT_FALSE(c.Report("не подключается", "Velto VPN для Windows 0.3.29\n").has_value());

  // What went over the wire, as the stand-in saw it.
  auto seen = standIn_->recorded();
  ASSERT_FALSE(seen.empty());
  bool sawPings = false;
  bool sawEscapedSlot = false;
  for (const auto& r : seen) {
    EXPECT_EQ(r["headers"]["X-Install-Id"], std::string(64, 'a'));
    EXPECT_EQ(r["headers"]["X-Device-Model"], "Surface+Pro");
    EXPECT_EQ(r["headers"]["X-App-Version"], "0.3.29");
    // Decoded, this is de-1:35,nl-1:40. The call listed nl-1 first, so the query follows the order
    // of the names, not that of the call.
    if (r["query"] == "pings=de-1%3A35%2Cnl-1%3A40") sawPings = true;
    if (r["path"] == "/api/app/accesses/a3%2Flabel/take") sawEscapedSlot = true;
  }
  EXPECT_TRUE(sawPings);
  EXPECT_TRUE(sawEscapedSlot);
}

TEST_F(BackendTest, CodeSignInInviteAndARevokedDevice) {
  auto c = client();
  auto wrong = c.Verify("a@velto.test", "000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(api::backendError(*wrong.failure)->Code, 400);
  EXPECT_EQ(api::failureText(*wrong.failure), "Код не подошёл");
  auto token = c.Verify("a@velto.test", "123456");
  ASSERT_TRUE(token.ok());
  setToken(*token.value);

  // A pasted link may have spaces and a line break around it. The bare word below gets as far as
  // the backend, which answers 404.
  auto invited = c.JoinInvite(" https://site.test/join/invite-demo \n");
  ASSERT_TRUE(invited.ok()) << api::failureText(*invited.failure);
  auto bad = c.JoinInvite("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(api::backendError(*bad.failure)->Code, 404);

  auto tg = c.call("POST", api::path::kAuthTgStart, api::Map{{"lang", "en"}}, false);
  ASSERT_TRUE(tg.ok());
  EXPECT_TRUE((*tg.value)["url"].is_string());
  auto tgState = c.TgPoll((*tg.value)["poll"]);
  ASSERT_TRUE(tgState.ok());
  EXPECT_EQ((*tgState.value)["state"], "wait");

  // This device's entry among the account's devices: the first one issued
  // for this token. Revoking it ends the session.
  auto config = c.Config({});
  ASSERT_TRUE(config.ok());
  // The test does not know its own id, so it tries 11 to 39 in turn. Other refusals are passed
  // over; 401 means the session has ended. If the id were 12, revoking 12 would succeed and the
  // attempt at 13 would get 401 and stop the loop.
  for (int id = 11; id < 40; ++id) {
    auto revoked = c.Revoke(id);
    if (!revoked.ok()) {
      // A failure that did not come from the backend, such as a lost connection, has no backend
      // error; stop here before dereferencing null.
      ASSERT_NE(api::backendError(*revoked.failure), nullptr);
      if (api::backendError(*revoked.failure)->Code == 401) break;
    }
  }
  // The loop can also run out without a 401, so this request is what proves that the session is
  // over.
  auto after = c.Config({});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(api::backendError(*after.failure)->Code, 401);
}

TEST_F(BackendTest, VersionCheck) {
  // No token is set in this test: the version check has to work before sign-in. Version 0.1.0 is
  // old enough that the update is required and not merely available, while 0.3.29 is itself the
  // latest.
  auto old = client("0.1.0").Update();
  ASSERT_TRUE(old.ok()) << text(old);
  EXPECT_EQ((*old.value)["update_available"], true);
  EXPECT_EQ((*old.value)["update_required"], true);
  auto current = client("0.3.29").Update();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ((*current.value)["update_available"], false);
  EXPECT_EQ((*current.value)["latest"], "0.3.29");
}

}  // namespace
