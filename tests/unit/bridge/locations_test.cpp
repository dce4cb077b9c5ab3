// Preferences, the configuration with its measurements, and the tunnel's
// commands.
#include <thread>

#include "bridge/config_doc.hpp"
#include "fixture.hpp"

namespace bridge_test {
namespace {

// With nothing stored, one call makes two fetches: the first brings the nodes to measure, the
// second sends the results so that the backend can choose again. The second answer is the one
// shown and stored.
TEST_F(BridgeTest, FirstConfigurationMeasuresAndAsksAgainWithThePings) {
  signIn();
  Json second = configDoc();
  second["assigned"] = "de-2";
  backend_.on("GET /config", 200, configDoc().dump());
  backend_.on("GET /config", 200, second.dump());

  Json got = parse(bridge_->config());
  ASSERT_EQ(measured_.size(), 1u);
  EXPECT_EQ(measured_[0], (pinger::Hosts{{"de-2", "de2.vpn.test"}, {"nl-1", "nl1.vpn.test"}}));
  // The decoded value is "de-2:35,nl-1:40": code and milliseconds joined by a colon, pairs by a
  // comma, in code order although the document lists nl-1 first.
  EXPECT_EQ(backend_.seen(), (std::vector<std::string>{"GET /config", "GET /config?pings=de-2%3A35%2Cnl-1%3A40"}));
  EXPECT_EQ(got["data"]["assigned"], "de-2");
  EXPECT_EQ(got["data"]["pings"], (Json{{"de-2", 35}, {"nl-1", 40}}));
  EXPECT_FALSE(got["data"].contains("offline"));
  EXPECT_EQ(profile_->Pings(), (store::PingMap{{"de-2", 35}, {"nl-1", 40}}));
  EXPECT_EQ(Json::parse(profile_->Config())["assigned"], "de-2");

  // Later fetches send the stored measurements and measure no more.
  EXPECT_EQ(parse(bridge_->config())["data"]["pings"], (Json{{"de-2", 35}, {"nl-1", 40}}));
  EXPECT_EQ(measured_.size(), 1u);
  EXPECT_EQ(backend_.seen().back(), "GET /config?pings=de-2%3A35%2Cnl-1%3A40");
}

// Measuring happens when no pings are stored or the backend gives the reason "need_pings", but not
// while the tunnel is on or connecting. A service that cannot be reached counts as no tunnel.
TEST_F(BridgeTest, MeasuringFollowsTheRules) {
  struct Case {
    const char* name;
    store::PingMap stored;
    std::string reason;
    std::optional<proto::Phase> tunnel;  // nullopt: service unreachable
    pinger::Latencies found;
    // Whether the measuring callback is expected to run at all; it may run and still find nothing.
    bool measures;
    // Fetches of the configuration: 2 when results were sent back, 1 otherwise. In the "nothing
    // measured" case there is nothing to send, so the second fetch is skipped.
    std::size_t requests;
  };
  const Case cases[] = {
      {"stored pings", {{"nl-1", 50}}, "auto", proto::Phase("off"), {{"nl-1", 40}}, false, 1},
      {"backend asks", {{"nl-1", 50}}, "need_pings", proto::Phase("off"), {{"nl-1", 40}}, true, 2},
      {"tunnel on", {}, "need_pings", proto::Phase("on"), {{"nl-1", 40}}, false, 1},
      {"tunnel connecting", {}, "auto", proto::Phase("connecting"), {{"nl-1", 40}}, false, 1},
      {"service down", {}, "auto", std::nullopt, {{"nl-1", 40}}, true, 2},
      {"nothing measured", {}, "auto", proto::Phase("off"), {}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    measured_.clear();
    service_.replies.clear();
    // Without a status reply the fake service answers with a connection error, which is the
    // nullopt case.
    if (c.tunnel) service_.up(*c.tunnel);
    latencies_ = c.found;
    Json config = configDoc();
    config["assign_reason"] = c.reason;
    // The fixture is shared by the whole loop, so the route is replaced; adding to its queue would
    // leave the earlier case's answer in front.
    backend_.only("GET /config", 200, config.dump());
    signIn();
    profile_->SetPings(c.stored);
    // A fresh bridge, whose latency map comes from the profile.
    bridge_.reset();
    build();
    // The request list also keeps growing across cases, hence the difference.
    std::size_t before = backend_.seen().size();

    Json got = parse(bridge_->config());
    EXPECT_EQ(measured_.size(), c.measures ? 1u : 0u);
    EXPECT_EQ(backend_.seen().size() - before, c.requests);
    // A second fetch means fresh results replaced the stored ones: "backend asks" shows 40, not
    // 50. With one fetch the stored map stays, even an empty one.
    store::PingMap shown = c.requests == 2 ? c.found : c.stored;
    EXPECT_EQ(got["data"]["pings"], bridge::doc::pingsJson(shown));
  }
}

// Three states of the profile are tried against a dead backend: nothing stored, a good
// configuration and a damaged one.
TEST_F(BridgeTest, OfflineTheStoredConfigurationIsShown) {
  // Nothing stored: the network error.
  backendDown();
  Json got = parse(bridge_->config());
  EXPECT_NE(got["error"].get<std::string>().find("connection refused"), std::string::npos) << got;

  // Stored: it, marked offline.
  signIn();
  profile_->SetPings({{"nl-1", 40}});
  got = parse(bridge_->config());
  EXPECT_EQ(got["data"]["offline"], true);
  EXPECT_EQ(got["data"]["assigned"], "nl-1");
  EXPECT_EQ(got["data"]["pings"], (Json{{"nl-1", 40}}));
  EXPECT_TRUE(measured_.empty());

  // Stored but damaged: the network error, never a half-read configuration.
  profile_->SetConfig("{\"assigned\":\"nl-1\",");
  // The stored text breaks off inside the object, so it cannot be parsed and must not be shown as
  // offline data.
  got = parse(bridge_->config());
  EXPECT_TRUE(got.contains("error"));
  EXPECT_FALSE(got.contains("data"));
}

// The two queued answers serve one call each. After the 500 the stored configuration is shown as
// offline; after the 401 it is not, though it is still there when the answer arrives.
TEST_F(BridgeTest, TheBackendsErrorsFallBackButARefusedSignInDoesNot) {
  signIn();
  profile_->SetPings({{"nl-1", 40}});
  backend_.on("GET /config", 500, R"({"detail":"сломалось"})");
  backend_.on("GET /config", 401, R"({"detail":"Сессия закончилась"})");
  EXPECT_EQ(parse(bridge_->config())["data"]["offline"], true);

  std::uint64_t before = gate_.Generation();
  EXPECT_EQ(bridge_->config(), R"({"error":"Сессия закончилась","signedOut":true})");
  EXPECT_EQ(profile_->Token(), "");
  // Signing out clears the configuration as well as the token, so a later failed fetch has nothing
  // of this account to fall back on.
  EXPECT_EQ(profile_->Config(), "");
  EXPECT_EQ(gate_.Generation(), before + 1);
}

// The new location is stored in both rounds, but only a tunnel that reports "on" is connected
// again. Otherwise choosing a country would switch on a tunnel that the user had turned off.
TEST_F(BridgeTest, SelectCountryReconnectsOnlyAConnectedTunnel) {
  signIn();
  profile_->SetPings({{"nl-1", 40}});
  Json moved = configDoc();
  moved["assigned"] = "de-2";
  moved["location"] = "de";
  backend_.on("POST /location", 200, moved.dump());
  service_.replies["connect"] = proto::Reply{.OK = true, .Status = proto::Status{.Phase = "on", .Node = "de-2"}};

  for (const char* phase : {"off", "on"}) {
    SCOPED_TRACE(phase);
    // The fake keeps every command, so the first round's would spoil the exact list checked in the
    // second.
    service_.commands.clear();
    service_.up(phase);
    Json got = parse(bridge_->selectCountry("de"));
    EXPECT_EQ(got["data"]["location"], "de");
    EXPECT_EQ(got["data"]["pings"], (Json{{"nl-1", 40}}));
    EXPECT_EQ(Json::parse(profile_->Config())["assigned"], "de-2");
    if (std::string(phase) == "on") {
      ASSERT_EQ(service_.kinds(), (std::vector<std::string>{"status", "connect"}));
      // The reconnect must use the node from the answer just stored, not the nl-1 that was
      // assigned before.
      EXPECT_EQ(Json::parse(service_.commands[1].Node)["code"], "de-2");
    } else {
      EXPECT_EQ(service_.kinds(), std::vector<std::string>{"status"});
    }
  }
  // Stored pings go along in the body in the same code:milliseconds form as in the query, only
  // without percent-encoding.
  EXPECT_EQ(Json::parse(backend_.requests().at(0).body), (Json{{"country", "de"}, {"pings", "nl-1:40"}}));
}

// First come the configurations that cannot be connected with, each of which must stop before the
// service is asked; then a good one, whose command is checked field by field.
TEST_F(BridgeTest, ConnectSendsTheAssignedNode) {
  EXPECT_EQ(bridge_->connect(), R"({"error":"сначала войдите"})");

  const std::string noNode = R"({"error":"нода ещё не назначена — обновите список локаций"})";
  // The empty string stands for a document without the "assigned" key; "fi-9" is a code that no
  // node in the list has.
  for (const char* assigned : {"", "fi-9"}) {
    Json config = configDoc();
    if (*assigned == 0) {
      config.erase("assigned");
    } else {
      config["assigned"] = assigned;
    }
    signIn(config);
    EXPECT_EQ(bridge_->connect(), noNode) << assigned;
  }
  Json noUuid = configDoc();
  noUuid["credentials"] = Json::object();
  signIn(noUuid);
  EXPECT_EQ(bridge_->connect(), noNode);
  // Here "nodes" is a string where a list is expected. The wrong type must end in the same
  // message, not in an exception.
  signIn(Json{{"assigned", "nl-1"}, {"credentials", {{"uuid", "u"}}}, {"nodes", "nl-1"}});
  EXPECT_EQ(bridge_->connect(), noNode);
  profile_->SetConfig("[1,2]");
  EXPECT_TRUE(parse(bridge_->connect()).contains("error"));
  // Covers all the refusals above at once: not one of them sent a command.
  EXPECT_TRUE(service_.commands.empty());

  signIn();
  profile_->SetPrefs(store::Prefs{.mode = "sites", .sites = {"a.test", "b.test"}});
  service_.replies["connect"] = proto::Reply{
      .OK = true, .Status = proto::Status{.Phase = "on", .Node = "nl-1", .Transport = "ws", .Mode = "sites"}};
  Json got = parse(bridge_->connect());
  EXPECT_EQ(got["data"]["phase"], "on");
  EXPECT_EQ(got["data"]["transport"], "ws");
  ASSERT_EQ(service_.commands.size(), 1u);
  const proto::Command& sent = service_.commands[0];
  EXPECT_EQ(sent.Kind, "connect");
  // The node is passed on whole, with its port and country, not cut down to known fields.
  EXPECT_EQ(Json::parse(sent.Node), configDoc()["nodes"][0]);
  EXPECT_EQ(sent.UUID, "11111111-2222-3333-4444-555555555555");
  EXPECT_TRUE(sent.Mux);  // the profile says nothing
  EXPECT_EQ(sent.Mode, "sites");
  EXPECT_EQ(sent.Sites, (std::vector<std::string>{"a.test", "b.test"}));
  // KillSwitch is an optional, so this checks that it is unset, not that it holds false:
  // connecting sends no kill switch setting.
  EXPECT_FALSE(sent.KillSwitch);
  EXPECT_FALSE(sent.AutoStart);
  EXPECT_EQ(logLines().back(), "служба ответила на подключение: on, нода nl-1, транспорт ws");
}

// Three ways to fail: a refusal with a text, a refusal without one, and no service at all. The
// page gets an error each time, so a bare OK = false is never taken for a connection.
TEST_F(BridgeTest, ARefusedConnectionAnswersTheServicesText) {
  signIn();
  service_.replies["connect"] = proto::Reply{.OK = false, .Error = "нода не отвечает"};
  EXPECT_EQ(bridge_->connect(), R"({"error":"нода не отвечает"})");
  EXPECT_EQ(logLines().back(), "подключение не вышло: нода не отвечает");
  // A refusal without words still reads as a failure.
  service_.replies["connect"] = proto::Reply{.OK = false};
  EXPECT_EQ(bridge_->connect(), R"({"error":"служба не подключила туннель"})");
  // The service gone: its error.
  service_.replies.clear();
  EXPECT_EQ(bridge_->connect(), R"({"error":"dial unix /run/veltovpn.sock: connection refused"})");
}

TEST_F(BridgeTest, StatusWithoutTheServiceWakesAnInstalledOne) {
  struct Case {
    servicectl::State state;
    int wakes;
  };
  // Only installed but not running leads to a wake. A missing service cannot be started, and one
  // that runs without answering is left alone.
  for (const Case& c : {Case{{true, false}, 1}, Case{{false, false}, 0}, Case{{true, true}, 0}}) {
    wakes_ = 0;
    serviceState_ = c.state;
    Json want = {{"data",
                  {{"serviceMissing", true},
                   {"serviceInstalled", c.state.installed},
                   {"serviceRunning", c.state.running},
                   {"reason", "dial unix /run/veltovpn.sock: connection refused"}}}};
    // An absent service is reported as data, not as an error, with the connection error under
    // "reason".
    EXPECT_EQ(parse(bridge_->status()), want);
    EXPECT_EQ(wakes_, c.wakes);
  }

  profile_->SetPrefs(store::Prefs{.autoStart = true});
  service_.replies["status"] = proto::Reply{.OK = false, .Error = "занята"};
  // A reply without a status leaves only the profile's own setting in the answer.
  EXPECT_EQ(bridge_->status(), R"({"data":{"autoStart":true}})");
  service_.up("on");
  // Two different keys: autoStart comes from the profile, auto_start from the service's status.
  // They may disagree, as here.
  EXPECT_EQ(bridge_->status(), R"({"data":{"autoStart":true,"auto_start":false,"kill_switch":false,"phase":"on"}})");
}

TEST_F(BridgeTest, TunnelCommands) {
  service_.replies["settings"] = proto::Reply{.OK = true, .Status = proto::Status{.Phase = "off", .KillSwitch = false}};
  // False matters most: it has to be sent as a set value. If it were dropped like an unset one,
  // the service could not tell "turn it off" from "not mentioned".
  for (bool on : {false, true}) {
    bridge_->setKillSwitch(on);
    ASSERT_TRUE(service_.commands.back().KillSwitch.has_value());
    EXPECT_EQ(*service_.commands.back().KillSwitch, on);
    EXPECT_EQ(proto::encode(service_.commands.back()).find("\"kill_switch\":") != std::string::npos, true);
  }
  EXPECT_EQ(bridge_->setKillSwitch(false), R"({"data":{"auto_start":false,"kill_switch":false,"phase":"off"}})");

  service_.replies["journal"] = proto::Reply{.OK = true};
  // An empty journal comes out as null, not as an empty list.
  EXPECT_EQ(bridge_->journal(), R"({"data":{"lines":null}})");
  service_.replies["journal"] = proto::Reply{.OK = true, .Journal = {"a", "b"}};
  EXPECT_EQ(bridge_->journal(), R"({"data":{"lines":["a","b"]}})");

  service_.replies["disconnect"] = proto::Reply{.OK = false, .Error = "что-то"};
  // A refusal to disconnect still answers as done; only a service that cannot be reached is an
  // error.
  EXPECT_EQ(bridge_->disconnect(), R"({"data":null})");
  service_.replies.clear();
  EXPECT_EQ(bridge_->disconnect(), R"({"error":"dial unix /run/veltovpn.sock: connection refused"})");
}

TEST_F(BridgeTest, Preferences) {
  EXPECT_EQ(bridge_->setPrefs("{\"lang\":"), R"({"error":"настройки не разобраны"})");
  EXPECT_EQ(bridge_->setPrefs("[]"), R"({"error":"настройки не разобраны"})");
  // Nesting this deep could exhaust the stack of a recursive parser, so it has to end in the
  // ordinary error.
  EXPECT_EQ(bridge_->setPrefs(std::string(100000, '[')), R"({"error":"настройки не разобраны"})");
  // Rejected text must change nothing, so the system's autostart setting was not touched.
  EXPECT_TRUE(autoStarts_.empty());

  Json got = parse(bridge_->setPrefs(R"({"lang":"de","mode":"proxy","autoConnect":true,"unknown":1})"));
  EXPECT_EQ(got["data"]["mode"], "proxy");
  EXPECT_EQ(got["data"]["autoStart"], true);  // auto-connect needs the start at login
  EXPECT_EQ(autoStarts_, std::vector<bool>{true});
  EXPECT_EQ(api_->language(), "de");
  // What setPrefs answers is exactly what a later read returns, including the autoStart it turned
  // on itself.
  EXPECT_EQ(bridge_->prefs(), got.dump());

  autoStartError_ = base::Error("автозапуск не записан");
  EXPECT_EQ(bridge_->setPrefs(R"({"lang":"","mode":"tunnel"})"), R"({"error":"автозапуск не записан"})");
  EXPECT_EQ(profile_->GetPrefs().mode, "tunnel");  // saved all the same
  EXPECT_EQ(api_->language(), "de");               // an empty language changes nothing
}

// The two answers are used differently: the trial's is empty, so the configuration is fetched
// afterwards, while the promo's is itself the new configuration and is stored along with its
// email.
TEST_F(BridgeTest, TrialAndPromo) {
  signIn();
  profile_->SetPings({{"nl-1", 40}});
  backend_.on("POST /trial", 200, "{}");
  Json trialConfig = configDoc();
  trialConfig["subscription"] = {{"kind", "trial"}};
  backend_.on("GET /config", 200, trialConfig.dump());
  EXPECT_EQ(parse(bridge_->trial())["data"]["subscription"]["kind"], "trial");

  Json promo = configDoc("new@velto.test");
  promo["message"] = "+30 дней";
  backend_.on("POST /promo", 400, R"({"detail":"код устарел"})");
  backend_.on("POST /promo", 200, promo.dump());
  EXPECT_EQ(bridge_->promo("OLD2020"), R"({"error":"код устарел"})");
  // The refused code left the account as it was.
  EXPECT_EQ(profile_->Email(), "anna@velto.test");
  // Outer spaces are cut from the code, so " VELTO30 " is sent as "VELTO30". The backend's message
  // stays in the data for the page.
  EXPECT_EQ(parse(bridge_->promo(" VELTO30 "))["data"], promo);
  EXPECT_EQ(profile_->Email(), "new@velto.test");
  EXPECT_EQ(Json::parse(backend_.requests().back().body), (Json{{"code", "VELTO30"}}));
}

// An empty language and "ru" add no segment to the address; others add one. The value is
// percent-encoded, so "../x?y" becomes "..%2Fx%3Fy" and can neither climb the path nor start a
// query.
TEST_F(BridgeTest, CabinetOpensUnderTheLanguage) {
  struct Case {
    const char* lang;
    const char* url;
  };
  for (const Case& c : {Case{"", "https://site.test/cabinet#tariffs"}, Case{"ru", "https://site.test/cabinet#tariffs"},
                        Case{"de", "https://site.test/de/cabinet#tariffs"},
                        Case{"../x?y", "https://site.test/..%2Fx%3Fy/cabinet#tariffs"}}) {
    api_->setLanguage(c.lang);
    EXPECT_EQ(bridge_->cabinet(), R"({"data":null})");
    EXPECT_EQ(opened_.back(), c.url);
  }
}

// The page polls and fetches on tasks of their own: the latency map is
// replaced by one while another reads it for a report.
TEST_F(BridgeTest, TheLatencyMapIsSharedAcrossTasks) {
  signIn();
  Json config = configDoc();
  // With this reason, and no status from the service, every fetch measures again and replaces the
  // map, so the reports have something to collide with.
  config["assign_reason"] = "need_pings";
  backend_.only("GET /config", 200, config.dump());
  // Only this thread may fetch: measured_, which the measuring callback appends to, has no lock,
  // unlike the fake service's command list.
  std::thread fetcher([&] {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(parse(bridge_->config()).contains("data"));
  });
  // While both threads run, which map a report sees is a matter of timing, so only the presence of
  // data is checked. The exact latencies are compared after the join.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(parse(bridge_->reportText()).contains("data"));
  fetcher.join();
  EXPECT_NE(parse(bridge_->reportText())["data"]["text"].get<std::string>().find("Задержки: de-2=35мс nl-1=40мс\n"),
            std::string::npos);
}

}  // namespace
}  // namespace bridge_test
