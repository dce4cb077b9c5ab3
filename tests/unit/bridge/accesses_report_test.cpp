// Accesses and devices, the problem report, the version check and the
// service screen's actions.
#include "fixture.hpp"

namespace bridge_test {
namespace {

// Each slot is percent-encoded before it goes into the path, so whatever the page passes stays one
// segment. The backend fake matches on the raw target and answers 404 to a route it does not know,
// so a wrongly encoded slot would show up here as an error envelope.
TEST_F(BridgeTest, AccessRequestsPutTheSlotInOnePathSegment) {
  signIn();
  backend_.on("GET /accesses", 200, R"({"accesses":[{"slot":"a1"}]})");
  backend_.on("POST /accesses/a-1_B/share", 200, R"({"url":"https://site.test/s/x"})");
  // Matches only when every slash of the slot was sent as %2F. Sent bare, "../../devices/1/revoke"
  // would make a different path from the one registered.
  backend_.on("POST /accesses/..%2F..%2Fdevices%2F1%2Frevoke/unbind", 200, "{}");
  backend_.on("POST /accesses/a%20b%3Fc/share/cancel", 200, "{}");
  backend_.on("POST /accesses/a1/label", 200, R"({"ok":true})");

  EXPECT_EQ(bridge_->accesses(), R"({"data":{"accesses":[{"slot":"a1"}]}})");
  EXPECT_EQ(bridge_->share("a-1_B"), R"({"data":{"url":"https://site.test/s/x"}})");
  EXPECT_EQ(bridge_->unbind("../../devices/1/revoke"), R"({"data":{}})");
  EXPECT_EQ(bridge_->cancelShare("a b?c"), R"({"data":{}})");
  EXPECT_EQ(bridge_->label("a1", " Ноутбук "), R"({"data":{"ok":true}})");
  // The label reaches the backend with its outer spaces kept; the bridge does not trim it.
  EXPECT_EQ(Json::parse(backend_.requests().back().body), (Json{{"label", " Ноутбук "}}));
  for (const auto& r : backend_.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-1");
}

// Both answers are whole configuration documents, and each replaces the stored one. That is how a
// later connect, which reads the profile, finds the right server.
TEST_F(BridgeTest, TakeAndRevokeStoreTheNewConfiguration) {
  signIn();
  Json taken = configDoc();
  taken["assigned"] = "de-2";
  backend_.on("POST /accesses/a3/take", 200, taken.dump());
  EXPECT_EQ(parse(bridge_->take("a3"))["data"], taken);
  // The next connection goes to the server that came with the access.
  service_.replies["connect"] = proto::Reply{.OK = true};
  // The command carries the node as JSON text, picked by the stored "assigned" code, so de-2 here
  // proves that take saved its answer.
  bridge_->connect();
  EXPECT_EQ(Json::parse(service_.commands.back().Node)["code"], "de-2");

  backend_.on("POST /devices/12/revoke", 200, configDoc().dump());
  // The id arrives as a double and loses its fraction: 12.9 asks for /devices/12/revoke. Rounding
  // up would ask for 13, which has no route and would answer 404.
  EXPECT_EQ(parse(bridge_->revoke(12.9))["data"], configDoc());
  // The revoke answer assigns nl-1, so the de-2 stored by take above must be gone.
  EXPECT_EQ(Json::parse(profile_->Config())["assigned"], "nl-1");

  // Numbers that are no device id never reach the backend.
  std::size_t before = backend_.seen().size();
  // NaN, infinity and 1e300 fit no integer type, and converting them is undefined behaviour in
  // C++, so the range has to be checked before the conversion.
  for (double bad : {std::nan(""), -1.0, 1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(bridge_->revoke(bad), R"({"error":"номер устройства не подходит"})") << bad;
  }
  EXPECT_EQ(backend_.seen().size(), before);
}

// The error text comes from "detail" or "message", whichever the answer has, and the stored
// configuration stays as it was byte for byte.
TEST_F(BridgeTest, AFailedRequestStoresNothing) {
  signIn();
  std::string stored = profile_->Config();
  backend_.on("POST /accesses/a1/share", 409, R"({"detail":"доступ уже отдан"})");
  backend_.on("POST /accesses/a1/take", 403, R"({"message":"нет свободных"})");
  EXPECT_EQ(bridge_->share("a1"), R"({"error":"доступ уже отдан"})");
  EXPECT_EQ(bridge_->take("a1"), R"({"error":"нет свободных"})");
  EXPECT_EQ(profile_->Config(), stored);

  // A refused sign-in anywhere signs the user out.
  backend_.on("GET /accesses", 401, "");
  std::uint64_t before = gate_.Generation();
  // With an empty body there is no text to show, so the status code stands in for it. The
  // signedOut mark comes with a 401 only; the 409 and 403 above carry none.
  EXPECT_EQ(bridge_->accesses(), R"({"error":"HTTP 401","signedOut":true})");
  EXPECT_EQ(profile_->Token(), "");
  EXPECT_EQ(gate_.Generation(), before + 1);
}

// Lines are numbered from 1, so a test can tell which end of a long journal was kept.
std::vector<std::string> journalOf(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("строка " + std::to_string(i));
  return lines;
}

// Pins the whole text, line order included. Of the 250 journal lines only the last 100 are
// expected, and the chosen sites appear as a count, not by name.
TEST_F(BridgeTest, ReportTextLayout) {
  // Signed in, sites mode, everything answering.
  signIn();
  profile_->SetPrefs(store::Prefs{.mode = "sites", .sites = {"a.test", "b.test", "c.test"}});
  profile_->SetPings({{"nl-1", 40}});
  service_.replies["status"] = proto::Reply{
      .OK = true, .Status = proto::Status{.Phase = "error", .Node = "nl-1", .Transport = "ws", .Error = "таймаут"}};
  service_.replies["journal"] = proto::Reply{.OK = true, .Journal = journalOf(250)};
  backend_.on("GET /config", 200, configDoc().dump());
  bridge_->config();  // fills the latency map from the profile

  std::string tail;
  // The last 100 of 250 lines start at 250 - 100 + 1 = 151.
  for (int i = 151; i <= 250; ++i) tail += "строка " + std::to_string(i) + "\n";
  EXPECT_EQ(parse(bridge_->reportText())["data"]["text"],
            "Velto VPN для Windows 0.3.29\n"
            "Windows: Windows 11 Pro 24H2 (сборка 26100)\n"
            "Почта: anna@velto.test\n"
            "Режим: sites (3 сайтов)\n"
            "Служба: стоит=true, работает=true\n"
            "Туннель: error, нода nl-1, транспорт ws\n"
            "Последняя ошибка: таймаут\n"
            "Задержки: nl-1=40мс\n"
            "\nЖурнал подключения:\n" +
                tail);
}

// Nobody is signed in and the service does not answer, so the lines for the mail address, the
// latencies and the journal are left out altogether instead of being printed empty. The tunnel
// line carries the connection error.
TEST_F(BridgeTest, ReportTextWithTheServiceStopped) {
  // The fields are installed, then running. The bridge asks for this state through a callback, so
  // it can change after the bridge is built.
  serviceState_ = {true, false};
  EXPECT_EQ(parse(bridge_->reportText())["data"]["text"],
            "Velto VPN для Windows 0.3.29\n"
            "Windows: Windows 11 Pro 24H2 (сборка 26100)\n"
            "Режим: tunnel\n"
            "Служба: стоит=true, работает=false\n"
            "Туннель: со службой нет связи (dial unix /run/veltovpn.sock: connection refused)\n");

  // A status reply without a status, and an empty journal, add nothing.
  service_.replies["status"] = proto::Reply{.OK = false, .Error = "занята"};
  service_.replies["journal"] = proto::Reply{.OK = true};
  std::string text = parse(bridge_->reportText())["data"]["text"];
  // Taking the rest of the text from the service line on and comparing it whole proves that
  // nothing follows it, not even the refusal's own words.
  EXPECT_EQ(text.substr(text.rfind("Служба")), "Служба: стоит=true, работает=false\n");
}

TEST_F(BridgeTest, ReportSendsTheTextWithTheMessage) {
  signIn();
  service_.replies["journal"] = proto::Reply{.OK = true, .Journal = {"подключено"}};
  backend_.on("POST /report", 200, "{}");
  EXPECT_EQ(bridge_->report("не открывается почта"), R"({"data":null})");
  Json body = Json::parse(backend_.requests().back().body);
  EXPECT_EQ(body["message"], "не открывается почта");
  std::string details = body["details"];
  // The newlines in the pattern fix the place as well as the words: the person's message stands
  // right before the journal heading.
  EXPECT_NE(details.find("\nЧеловек пишет:\nне открывается почта\n\nЖурнал подключения:\nподключено\n"),
            std::string::npos)
      << details;

  // An empty message drops its heading too, and the preview from reportText never holds one, even
  // after a report that did.
  bridge_->report("");
  details = Json::parse(backend_.requests().back().body)["details"];
  EXPECT_EQ(details.find("Человек пишет:"), std::string::npos);
  EXPECT_EQ(parse(bridge_->reportText())["data"]["text"].get<std::string>().find("Человек пишет:"), std::string::npos);
}

TEST_F(BridgeTest, VersionCheckIsLogged) {
  backend_.on("GET /version", 200, R"({"update_available":true,"update_required":"yes","latest":"0.4.0"})");
  EXPECT_EQ(parse(bridge_->update())["data"]["latest"], "0.4.0");
  // "yes" is not a JSON boolean, so the log counts it as false, while a real true is logged as
  // true.
  EXPECT_EQ(logLines().back(), "проверка версии: новее=true, требуется=false");
  EXPECT_EQ(backend_.seen().back(), "GET /version?current=0.3.29&platform=windows");

  backendDown();
  std::string got = parse(bridge_->update())["error"];
  // The log line and the page's envelope must carry the same error text. The log outlives
  // backendDown, which replaces only the client and the bridge.
  EXPECT_EQ(logLines().back(), "проверка версии не вышла: " + got);
}

// A press is logged before its outcome is known. Success adds no second line; a failure adds one
// with the same text that the page gets.
TEST_F(BridgeTest, ServiceScreenActions) {
  EXPECT_EQ(bridge_->installService(), R"({"data":null})");
  EXPECT_EQ(bridge_->restartService(), R"({"data":null})");
  elevateError_ = base::Error("Windows не дала прав — без них службу не поставить");
  restartError_ = base::Error("служба не остановилась: отказано");
  EXPECT_EQ(bridge_->installService(), R"({"error":"Windows не дала прав — без них службу не поставить"})");
  EXPECT_EQ(bridge_->restartService(), R"({"error":"служба не остановилась: отказано"})");
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "нажали «поставить службу»",
                            "нажали «перезапустить службу»",
                            "нажали «поставить службу»",
                            "запрос прав не прошёл: Windows не дала прав — без них службу не поставить",
                            "нажали «перезапустить службу»",
                            "перезапуск не прошёл: служба не остановилась: отказано",
                        }));
  EXPECT_EQ(bridge_->installLog(), R"({"data":{"reason":"служба не поставлена; нет прав"}})");
}

}  // namespace
}  // namespace bridge_test
