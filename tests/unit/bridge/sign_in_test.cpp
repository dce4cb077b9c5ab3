// Signing in and out through the bridge, and the start-up PIN.
#include "fixture.hpp"

namespace bridge_test {
namespace {

TEST_F(BridgeTest, AccountReportsTheStoredSignIn) {
  EXPECT_EQ(bridge_->account(), R"({"data":{"email":"","signedIn":false}})");
  signIn();
  EXPECT_EQ(bridge_->account(), R"({"data":{"email":"anna@velto.test","signedIn":true}})");
}

TEST_F(BridgeTest, VerifyStoresTheTokenAndAnswersTheConfiguration) {
  backend_.on("POST /auth/verify", 200, R"({"token":"tok-new"})");
  backend_.on("GET /config", 200, configDoc("boris@velto.test").dump());
  profile_->SetPings({{"nl-1", 40}});
  std::uint64_t before = gate_.Generation();

  Json got = parse(bridge_->verify(" boris@velto.test ", " 123456\n"));
  EXPECT_EQ(got["data"]["assigned"], "nl-1");
  EXPECT_EQ(profile_->Token(), "tok-new");
  EXPECT_EQ(profile_->Email(), "boris@velto.test");  // from the configuration
  EXPECT_EQ(gate_.Generation(), before + 1);
  auto body = Json::parse(backend_.requests().at(0).body);
  EXPECT_EQ(body["email"], "boris@velto.test");
  EXPECT_EQ(body["code"], "123456");
  // The configuration was asked for with the new token.
  EXPECT_EQ(backend_.requests().at(1).headers["authorization"], "Bearer tok-new");
}

TEST_F(BridgeTest, RequestCodeKeepsTheTrimmedAddressOnlyWhenSent) {
  backend_.on("POST /auth/request", 429, R"({"detail":"слишком часто"})");
  backend_.on("POST /auth/request", 200, "{}");
  EXPECT_EQ(bridge_->requestCode(" anna@velto.test "), R"({"error":"слишком часто"})");
  EXPECT_EQ(profile_->Email(), "");
  EXPECT_EQ(bridge_->requestCode(" anna@velto.test "), R"({"data":{"sent":true}})");
  EXPECT_EQ(profile_->Email(), "anna@velto.test");
  EXPECT_EQ(Json::parse(backend_.requests().at(1).body), (Json{{"email", "anna@velto.test"}, {"lang", "en"}}));
}

TEST_F(BridgeTest, PollsStoreTheSignInOnlyWithAToken) {
  struct Case {
    const char* name;
    bool telegram;
    std::string answer;
    std::string want;
    std::string token, email;
    int advanced;
  };
  const Case cases[] = {
      {"waiting", false, R"({"state":"wait"})", R"({"data":{"state":"wait"}})", "", "", 0},
      {"expired", false, R"({"state":"expired","token":"t"})", R"({"data":{"state":"expired"}})", "", "", 0},
      {"state not a text", false, R"({"state":1})", R"({"data":{"state":""}})", "", "", 0},
      {"ok without token", false, R"({"state":"ok"})", R"({"error":"сервер не дал ключ входа"})", "", "", 0},
      {"ok with empty token", true, R"({"state":"ok","token":""})", R"({"error":"сервер не дал ключ входа"})", "", "",
       0},
      {"link ok", false, R"({"state":"ok","token":"tok-l"})", R"({"data":{"state":"ok"}})", "tok-l", "anna@velto.test",
       1},
      {"telegram ok", true, R"({"state":"ok","token":"tok-t"})", R"({"data":{"state":"ok"}})", "tok-t", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile_->Clear();
    backend_.only(c.telegram ? "POST /auth/tg/poll" : "POST /auth/link/poll", 200, c.answer);
    std::uint64_t before = gate_.Generation();
    std::string got = c.telegram ? bridge_->tgPoll("p1") : bridge_->pollLink("p1", " anna@velto.test ");
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(profile_->Token(), c.token);
    EXPECT_EQ(profile_->Email(), c.email);
    EXPECT_EQ(gate_.Generation(), before + c.advanced);
  }
}

TEST_F(BridgeTest, InviteReplacesTheSignInBeforeFetchingTheConfiguration) {
  signIn();
  Json guest = configDoc("ignored@velto.test");
  guest["account"]["guest"] = true;
  backend_.on("POST /auth/invite", 200, R"({"token":"tok-inv"})");
  backend_.on("GET /config", 200, guest.dump());
  profile_->SetPings({{"nl-1", 40}});

  Json got = parse(bridge_->joinInvite(" invite-demo "));
  EXPECT_EQ(got["data"]["account"]["guest"], true);
  EXPECT_EQ(profile_->Token(), "tok-inv");
  EXPECT_EQ(profile_->Email(), "");  // a guest has none, whatever the answer says
  // The invite went with the current sign-in, the configuration with the new.
  EXPECT_EQ(backend_.requests().at(0).headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(backend_.requests().at(1).headers["authorization"], "Bearer tok-inv");
}

TEST_F(BridgeTest, SignOutDisconnectsFirstAndAlwaysCompletes) {
  signIn();
  profile_->SetPings({{"nl-1", 40}});
  service_.replies["disconnect"] = proto::Reply{.OK = true};
  backend_.on("POST /logout", 200, "{}");
  std::uint64_t before = gate_.Generation();
  EXPECT_EQ(bridge_->signOut(), R"({"data":{"signedOut":true}})");
  EXPECT_EQ(service_.kinds(), std::vector<std::string>{"disconnect"});
  ASSERT_EQ(backend_.seen(), std::vector<std::string>{"POST /logout"});
  EXPECT_EQ(backend_.requests().at(0).headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(profile_->Token(), "");
  EXPECT_EQ(profile_->Config(), "");
  EXPECT_EQ(profile_->Pings(), (store::PingMap{{"nl-1", 40}}));  // measurements stay
  EXPECT_EQ(gate_.Generation(), before + 1);

  // Neither the service nor the backend there.
  signIn();
  service_.replies.clear();
  backendDown();
  EXPECT_EQ(bridge_->signOut(), R"({"data":{"signedOut":true}})");
  EXPECT_EQ(profile_->Token(), "");
  EXPECT_EQ(gate_.Generation(), before + 2);
}

TEST_F(BridgeTest, PinChange) {
  EXPECT_EQ(bridge_->checkPin("1234"), R"({"data":{"ok":true,"wait":0}})");  // no PIN: any entry opens

  // No PIN yet: the current one is not looked at.
  EXPECT_EQ(bridge_->setPin("1234", "whatever"), R"({"data":{"hasPin":true,"ok":true}})");
  EXPECT_EQ(bridge_->checkPin("1234"), R"({"data":{"ok":true,"wait":0}})");

  // A wrong current PIN is refused, logged and counted.
  Json refused = parse(bridge_->setPin("9999", "0000"));
  EXPECT_EQ(refused["data"]["ok"], false);
  EXPECT_EQ(refused["data"]["hasPin"], true);
  EXPECT_TRUE(refused["data"].contains("wait"));
  EXPECT_EQ(logLines().back(), "код при запуске: прежний код не подошёл");
  EXPECT_EQ(bridge_->checkPin("9999"), R"({"data":{"ok":false,"wait":0}})");

  // The right one with an empty new PIN removes it.
  EXPECT_EQ(bridge_->setPin("", "1234"), R"({"data":{"hasPin":false,"ok":true}})");
  EXPECT_FALSE(profile_->HasPin());
}

TEST_F(BridgeTest, PinChangeDuringALockoutComparesNothing) {
  profile_->SetPin("1234");
  Json last;
  for (int i = 0; i < 10 && !(last.contains("data") && last["data"]["wait"].get<int>() > 0); ++i) {
    last = parse(bridge_->checkPin("0000"));
  }
  ASSERT_GT(last["data"]["wait"].get<int>(), 0) << "no lockout after wrong entries";
  Json got = parse(bridge_->setPin("5555", "1234"));  // the right PIN, but locked out
  EXPECT_EQ(got["data"]["ok"], false);
  EXPECT_EQ(got["data"]["hasPin"], true);
  EXPECT_GT(got["data"]["wait"].get<int>(), 0);
  EXPECT_EQ(profile_->TryPin("5555").accepted, false);
}

}  // namespace
}  // namespace bridge_test
