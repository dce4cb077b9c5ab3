// The bridge against the stand-in backend (tools/backend), the way the page
// drives it: sign-in, locations with measured latencies, the connect command,
// promo codes, accesses, the report, a sign-in the backend revoked, an invite
// and sign-out. The service is a fake that records the commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bridge/bridge.hpp"
#include "common/files.hpp"
#include "support/stand_in_backend.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::Json;

// Time stands still, and a wait returns false at once without sleeping or looking at the stop
// signal, so code that waits on this clock does not slow the test.
class FixedClock final : public common::Clock {
 public:
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  bool waitOrStop(common::StopSignal&, std::chrono::milliseconds) override { return false; }
};

class BridgeBackend : public ::testing::Test {
 protected:
  // The members already exist when this body runs, so tmp_ can supply the path. The variable is
  // set before the profile loads, and the destructor clears it again because the environment
  // outlives the fixture.
  BridgeBackend() {
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    profile_.Load();
    log_.Init("окно", tmp_ / "logs");
  }
  ~BridgeBackend() override { ::unsetenv("XDG_DATA_HOME"); }

  // Builds the chain from the bottom up: connection, client, bridge. It is done here and not in
  // the constructor because GoogleTest's fatal assertions cannot be used in a constructor.
  void SetUp() override {
    ASSERT_EQ(standIn_.error(), "");
    auto http = api::HttpsClient::create({});
    ASSERT_TRUE(http) << http.error().text();
    http_ = *http;
    api_ = std::make_unique<api::Client>(http_,
                                         api::ClientSettings{.origin = standIn_.origin(),
                                                             .version = "0.3.29",
                                                             .token = [this] { return profile_.Token(); },
                                                             .installId = [] { return std::string(); },
                                                             .deviceModel = [] { return std::string("Test Book"); }});
    bridge_ = std::make_unique<bridge::Bridge>(bridge::Deps{
        .profile = profile_,
        .api = *api_,
        .gate = gate_,
        .log = log_,
        .ask = [this](const proto::Command& c) -> base::Result<proto::Reply> {
          // Keeps the command for the test to inspect and answers success with the phase "off"
          // whatever was asked, so no tunnel is started.
          commands_.push_back(c);
          return proto::Reply{.OK = true, .Status = proto::Status{.Phase = "off"}};
        },
        .serviceState =
            [] {
              return servicectl::State{true, true};
            },
        .wake = [] {},
        .restartService = [] { return base::MaybeError(); },
        .elevateInstall = [] { return base::MaybeError(); },
        .installLog = [] { return std::string(); },
        .measure =
            [](const pinger::Hosts&) {
              // Fixed latencies in place of real measurements. They make de-1 the nearest, which
              // the assignment after sign-in depends on.
              return pinger::Latencies{{"nl-1", 50}, {"de-1", 20}};
            },
        .open = [](const std::string&) { return base::MaybeError(); },
        .setAutoStart = [](bool) { return base::MaybeError(); },
        .version = "0.3.29",
        .windowsDescription = "Debian GNU/Linux 12 (bookworm)",
        .siteOrigin = "https://site.test",
    });
  }

  static Json parse(const std::string& envelope) { return Json::parse(envelope); }

  // The backend forgets a sign-in, as when the account is signed out elsewhere.
  void revoke(const std::string& token) {
    api::HttpRequest r{.method = "POST", .url = standIn_.origin() + "/__revoke?token=" + token, .body = ""};
    auto sent = http_->send(r);
    ASSERT_TRUE(sent && sent->status == 200);
  }

  testing_support::TempDir tmp_;
  testing_support::StandInBackend standIn_{tmp_.path(), BACKEND_SCRIPT, 2};
  FixedClock clock_;
  store::Profile profile_{tmp_ / "VeltoVPN", clock_};
  session::Gate gate_;
  diag::Log log_;
  std::shared_ptr<const api::HttpsClient> http_;
  std::unique_ptr<api::Client> api_;
  std::vector<proto::Command> commands_;
  std::unique_ptr<bridge::Bridge> bridge_;
};

TEST_F(BridgeBackend, FromSignInToSignOut) {
  // Signed out, the backend refuses, and nothing is there to fall back on.
  EXPECT_EQ(parse(bridge_->config())["signedOut"], true);

  EXPECT_EQ(bridge_->requestCode(" demo@velto.test "), R"({"data":{"sent":true}})");
  EXPECT_EQ(parse(bridge_->verify("demo@velto.test", "000000"))["error"], "Код не подошёл");
  // The first configuration measures, and the backend assigns the nearest.
  Json config = parse(bridge_->verify("demo@velto.test", " 123456 "))["data"];
  // Of the two measured latencies, 20 for de-1 beats 50 for nl-1.
  EXPECT_EQ(config["assigned"], "de-1");
  EXPECT_EQ(config["pings"], (Json{{"de-1", 20}, {"nl-1", 50}}));
  EXPECT_EQ(profile_.Email(), "demo@velto.test");
  EXPECT_EQ(bridge_->account(), R"({"data":{"email":"demo@velto.test","signedIn":true}})");

  // The phase is the fake service's fixed answer, passed through to the page. What connect really
  // did shows in the recorded command: the assigned node as JSON text, and the UUID from the
  // configuration's credentials.
  EXPECT_EQ(parse(bridge_->connect())["data"]["phase"], "off");
  EXPECT_EQ(Json::parse(commands_.back().Node)["code"], "de-1");
  EXPECT_EQ(commands_.back().UUID, config["credentials"]["uuid"]);

  EXPECT_EQ(parse(bridge_->selectCountry("nl"))["data"]["assigned"], "nl-1");
  EXPECT_EQ(parse(bridge_->selectCountry("fi"))["error"], "В этой стране сейчас нет мест");
  // The refused move to fi must leave the stored configuration at the last choice that succeeded.
  EXPECT_EQ(Json::parse(profile_.Config())["assigned"], "nl-1");

  // The code is accepted in lower case and with spaces around it, as a user may type it.
  EXPECT_EQ(parse(bridge_->promo(" velto30 "))["data"]["message"], "Промокод принят: +30 дней");
  EXPECT_EQ(parse(bridge_->promo("OLD2020"))["error"], "Срок действия промокода истёк");

  EXPECT_EQ(parse(bridge_->accesses())["data"]["accesses"].size(), 3u);
  EXPECT_EQ(
      parse(bridge_->share("a3"))["data"]["url"].get<std::string>().find("/join/invite-demo") != std::string::npos,
      true);
  EXPECT_EQ(parse(bridge_->share("a1"))["error"], "Этим доступом уже пользуются");
  // Taken as a path, this would lead to a1 and give the "already in use" answer above. "Not found"
  // shows it was treated as one odd name.
  EXPECT_EQ(parse(bridge_->share("a3/../a1"))["error"], "Доступ не найден");
  EXPECT_EQ(bridge_->report("не грузится"), R"({"data":null})");
  EXPECT_EQ(parse(bridge_->update())["data"]["latest"], "0.3.29");

  // Signed out elsewhere: the next request signs this computer out too, and
  // the stored configuration is not offered in its place.
  std::uint64_t generation = gate_.Generation();
  revoke(profile_.Token());
  // This one refused request must clear the token and the stored configuration together.
  Json refused = parse(bridge_->config());
  EXPECT_EQ(refused["signedOut"], true);
  EXPECT_FALSE(refused.contains("data"));
  EXPECT_EQ(profile_.Token(), "");
  EXPECT_EQ(profile_.Config(), "");
  EXPECT_EQ(gate_.Generation(), generation + 1);

  // An invite signs in a guest.
  Json guest = parse(bridge_->joinInvite(" https://site.test/join/invite-demo "))["data"];
  // A guest has no address, so the email stays empty although the sign-in succeeded.
  EXPECT_EQ(guest["account"]["guest"], true);
  EXPECT_EQ(profile_.Email(), "");

  EXPECT_EQ(bridge_->signOut(), R"({"data":{"signedOut":true}})");
  // Signing out also tells the service to disconnect, and that is the last command it receives.
  EXPECT_EQ(commands_.back().Kind, "disconnect");
  EXPECT_EQ(bridge_->account(), R"({"data":{"email":"","signedIn":false}})");
}

}  // namespace
