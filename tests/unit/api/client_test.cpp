// The backend client against HTTPS servers on loopback: what it sends, how it
// reads answers and failures, and that it gives up in time.
#include "api/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "tls_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::answer;
using testing_support::Script;
using testing_support::SeenRequest;
using testing_support::TestPki;
using testing_support::TlsTestServer;

// The authority the servers' certificates chain to, trusted through
// SSL_CERT_FILE as the program's users never need to.
class Authority {
 public:
  static const TestPki& pki() {
    static Authority authority;
    return *authority.pki_;
  }

 private:
  Authority() : pki_(testing_support::makeTestPki(dir_.path())) {
    if (pki_) ::setenv("SSL_CERT_FILE", pki_->caCert.c_str(), 1);
  }
  testing_support::TempDir dir_;
  base::Result<TestPki> pki_;
};

// Names resolve here, never through the system: the test names to loopback,
// anything else not at all.
base::Result<std::vector<std::string>> testResolver(const std::string& host, std::chrono::milliseconds) {
  if (host == "vless.test" || host == "wrong.test") return std::vector<std::string>{"127.0.0.1"};
  return base::Error("lookup " + host + ": no such host");
}

struct Options {
  std::string host = "127.0.0.1";
  std::chrono::milliseconds limit = 5s;
  std::string token = "tok-1";
  std::string installId = "abc123";
  api::ProxySettings proxy;
};

class ClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Authority::pki().caCert.empty()); }

  std::unique_ptr<api::Client> client(std::uint16_t port, Options setup = {}) {
    api::HttpsOptions options;
    options.timeLimit = setup.limit;
    options.proxy = setup.proxy;
    options.resolve = testResolver;
    auto http = api::HttpsClient::create(options);
    EXPECT_TRUE(http) << http.error().text();
    token_ = setup.token;
    api::ClientSettings settings;
    settings.origin = "https://" + setup.host + ":" + std::to_string(port);
    settings.version = "0.3.29";
    settings.token = [this] { return tokenNow(); };
    settings.installId = [id = setup.installId] { return id; };
    settings.deviceModel = [] { return std::string("Lenovo ThinkPad X13s"); };
    return std::make_unique<api::Client>(*http, settings);
  }

  std::string tokenNow() {
    std::lock_guard lock(mu_);
    return token_;
  }
  void setToken(std::string t) {
    std::lock_guard lock(mu_);
    token_ = std::move(t);
  }

 private:
  std::mutex mu_;
  std::string token_;
};

const TestPki& pki() { return Authority::pki(); }

TEST_F(ClientTest, SendsEveryHeaderAndTheBody) {
  TlsTestServer server(pki(), [](const SeenRequest&) { return answer(200, R"({"token":"t"})"); });
  auto c = client(server.port());
  c->setLanguage("de");
  auto out = c->call("POST", "/promo", api::Map{{"code", "X"}}, true);
  ASSERT_TRUE(out.ok()) << api::failureText(*out.failure);
  EXPECT_EQ((*out.value)["token"], "t");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/app/promo");
  EXPECT_EQ(seen.headers["accept"], "application/json");
  EXPECT_EQ(seen.headers["x-app-version"], "0.3.29");
  EXPECT_EQ(seen.headers["accept-language"], "de");
  EXPECT_EQ(seen.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(seen.headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(seen.headers["x-install-id"], "abc123");
  EXPECT_EQ(seen.headers["x-device-model"], "Lenovo+ThinkPad+X13s");
  EXPECT_EQ(seen.body, R"({"code":"X"})");
}

TEST_F(ClientTest, LeavesOutWhatItDoesNotHave) {
  TlsTestServer server(pki(), [](const SeenRequest&) { return answer(200, "{}"); });
  auto c = client(server.port(), {.token = "", .installId = ""});
  ASSERT_TRUE(c->call("GET", "/accesses", std::nullopt, true).ok());
  // With a token stored, an unauthenticated request still goes without it.
  auto signedIn = client(server.port());
  ASSERT_TRUE(signedIn->Update().ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& r : seen) {
    EXPECT_EQ(r.headers.count("authorization"), 0u);
    EXPECT_EQ(r.headers.count("content-type"), 0u);
    EXPECT_EQ(r.headers["accept-language"], "en");
  }
  EXPECT_EQ(seen[0].headers.count("x-install-id"), 0u);
  EXPECT_EQ(seen[1].target, "/api/app/version?current=0.3.29&platform=windows");
}

TEST_F(ClientTest, ErrorStatusesBecomeErrorsWithTheBackendsText) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {401, R"({"detail":"Сессия истекла"})", "Сессия истекла"},
      {403, R"({"detail":"Доступ закрыт","message":"другое"})", "Доступ закрыт"},
      {403, R"({"detail":"","message":"Только message"})", "Только message"},
      {403, R"({"detail":5})", "HTTP 403"},
      {403, "", "HTTP 403"},
      {502, "<html>Bad Gateway</html>", "HTTP 502"},
      {500, R"(["detail"])", "HTTP 500"},
  };
  for (const auto& tc : cases) {
    TlsTestServer server(pki(), [&](const SeenRequest&) { return answer(tc.status, tc.body); });
    auto out = client(server.port())->call("GET", "/config", std::nullopt, true);
    ASSERT_FALSE(out.ok()) << tc.body;
    const api::Error* e = api::backendError(*out.failure);
    ASSERT_NE(e, nullptr) << api::failureText(*out.failure);
    EXPECT_EQ(e->Code, tc.status);
    EXPECT_EQ(e->Message, tc.message);
    EXPECT_EQ(api::failureText(*out.failure), tc.message);
    // The answer comes along with the error, decoded as far as it is an object.
    ASSERT_TRUE(out.value);
    EXPECT_TRUE(out.value->is_object());
  }
}

TEST_F(ClientTest, AnswersThatAreNoObjectGiveAnEmptyMap) {
  // A cut-off body (its length promised more), text, a list, nesting no
  // answer has: all are read as nothing, without an error.
  const std::vector<Script> scripts = {
      Script{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"token\":\"t\"}"}}, true},
      answer(200, "not json"),
      answer(200, "[1,2]"),
      answer(200, std::string(100, '[') + std::string(100, ']')),
      answer(200, ""),
  };
  for (const auto& script : scripts) {
    TlsTestServer server(pki(), [&](const SeenRequest&) { return script; });
    auto out = client(server.port())->call("GET", "/config", std::nullopt, true);
    ASSERT_TRUE(out.ok()) << api::failureText(*out.failure);
    EXPECT_EQ(*out.value, api::Map::object());
  }
  TlsTestServer server(pki(), [](const SeenRequest&) { return answer(200, "not json"); });
  auto token = client(server.port())->Verify("a@b.c", "123456");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(api::failureText(*token.failure), "сервер не вернул токен");
}

TEST_F(ClientTest, AnswerLongerThanTheCapIsNotRead) {
  const std::string big = R"({"pad":")" + std::string(5 * 1024 * 1024, 'x') + R"("})";
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < big.size(); at += 65536) {
    std::string piece = big.substr(at, 65536);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::vector<Script> scripts = {answer(200, big), Script{{{0ms, chunked}}}};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    TlsTestServer server(pki(), [&](const SeenRequest&) { return scripts[i]; });
    auto out = client(server.port())->call("GET", "/config", std::nullopt, true);
    ASSERT_TRUE(out.ok()) << api::failureText(*out.failure);
    EXPECT_TRUE(out.value->empty()) << "script " << i;
  }
  // Just under the cap is an answer like any other.
  const std::string fits = R"({"pad":")" + std::string(4 * 1024 * 1024 - 20, 'x') + R"("})";
  TlsTestServer server(pki(), [&](const SeenRequest&) { return answer(200, fits); });
  auto out = client(server.port())->call("GET", "/config", std::nullopt, true);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out.value)["pad"].get<std::string>().size(), fits.size() - 10);
}

TEST_F(ClientTest, TokenChangedDuringTheRequestDiscardsTheAnswer) {
  TlsTestServer server(pki(), [&](const SeenRequest&) {
    setToken("tok-2");
    return answer(200, R"({"assigned":"nl-1"})");
  });
  auto c = client(server.port());
  auto out = c->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(api::backendError(*out.failure), nullptr);
  EXPECT_EQ(api::failureText(*out.failure), "session changed");
  EXPECT_FALSE(out.value);
  // Requests without the token do not care who is signed in.
  EXPECT_TRUE(c->call("GET", "/version", std::nullopt, false).ok());
}

TEST_F(ClientTest, GivesUpAtTheTimeLimit) {
  // Bytes once every 100 ms for a minute, in the head and in the body; and a
  // server that takes the connection and never answers TLS's greeting.
  Script headDrip{{{0ms, "HTTP/1.1 200 OK\r\nX-Pad: "}}};
  Script bodyDrip{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n"}}};
  for (int i = 0; i < 600; ++i) {
    headDrip.pieces.push_back({100ms, "a"});
    bodyDrip.pieces.push_back({100ms, " "});
  }
  TlsTestServer inHead(pki(), [&](const SeenRequest&) { return headDrip; });
  TlsTestServer inBody(pki(), [&](const SeenRequest&) { return bodyDrip; });
  TlsTestServer silent(pki(), nullptr, true);
  for (auto port : {inHead.port(), inBody.port(), silent.port()}) {
    auto started = std::chrono::steady_clock::now();
    auto out = client(port, {.limit = 700ms})->call("GET", "/config", std::nullopt, true);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(api::failureText(*out.failure), HasSubstr("Client.Timeout"));
    EXPECT_THAT(api::failureText(*out.failure), HasSubstr("GET \"https://127.0.0.1:"));
    EXPECT_LT(took, 5s);
  }
}

TEST_F(ClientTest, RefusesAServerCertifiedForAnotherNameOrByAnotherAuthority) {
  TlsTestServer server(pki(), [](const SeenRequest&) { return answer(200, "{}"); });
  auto out = client(server.port(), {.host = "wrong.test"})->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(api::failureText(*out.failure), HasSubstr("tls: "));
  EXPECT_THAT(api::failureText(*out.failure), HasSubstr("GET \"https://wrong.test:"));
  EXPECT_TRUE(server.requests().empty());
  // The certificate's own name passes.
  EXPECT_TRUE(client(server.port(), {.host = "vless.test"})->call("GET", "/config", std::nullopt, true).ok());

  testing_support::TempDir other;
  auto stranger = testing_support::makeTestPki(other.path());
  ASSERT_TRUE(stranger);
  TlsTestServer unknown(*stranger, [](const SeenRequest&) { return answer(200, "{}"); });
  out = client(unknown.port())->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(api::failureText(*out.failure), HasSubstr("tls: "));
}

TEST_F(ClientTest, NetworkFailuresCarryTheWordsThePageKnows) {
  auto refused = client(testing_support::freeLoopbackPort())->call("POST", "/trial", std::nullopt, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(api::failureText(*refused.failure), HasSubstr("POST \"https://127.0.0.1:"));
  EXPECT_THAT(api::failureText(*refused.failure), HasSubstr("/api/app/trial\": dial tcp 127.0.0.1:"));
  EXPECT_THAT(api::failureText(*refused.failure), HasSubstr("connection refused"));

  auto unknown = client(443, {.host = "backend.nowhere.test"})->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(api::failureText(*unknown.failure), HasSubstr("dial tcp: lookup backend.nowhere.test: no such host"));

  // A server that answers with something other than HTTP.
  TlsTestServer garbage(pki(), [](const SeenRequest&) { return Script{{{0ms, "SSH-2.0-OpenSSH\r\n\r\n"}}}; });
  auto bad = client(garbage.port())->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(api::failureText(*bad.failure), HasSubstr("read tcp: "));
  // And one that hangs up before the head.
  TlsTestServer hangup(pki(), [](const SeenRequest&) { return Script{{}, true}; });
  auto cut = client(hangup.port())->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(api::failureText(*cut.failure), HasSubstr("EOF"));
}

TEST_F(ClientTest, GoesThroughTheProxyTheEnvironmentNames) {
  TlsTestServer server(pki(), [](const SeenRequest&) { return answer(200, R"({"ok":true})"); });
  testing_support::ConnectProxy proxy(server.port());
  auto settings = api::proxySettingsFrom("http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port()), "");
  ASSERT_TRUE(settings);
  // The backend's name goes to the proxy unresolved; the proxy finds it.
  auto out = client(8443, {.host = "vless.test", .proxy = *settings})->call("GET", "/config", std::nullopt, true);
  ASSERT_TRUE(out.ok()) << api::failureText(*out.failure);
  EXPECT_EQ((*out.value)["ok"], true);
  auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_THAT(heads[0], testing::StartsWith("CONNECT vless.test:8443 HTTP/1.1\r\n"));
  EXPECT_THAT(heads[0],
              HasSubstr("Proxy-Authorization: Basic dXNlcjpwQHNz\r\n"));  // user:p@ss
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers["host"], "vless.test:8443");

  testing_support::ConnectProxy refusing(server.port(), 407);
  auto refusingSettings = api::proxySettingsFrom("127.0.0.1:" + std::to_string(refusing.port()), "");
  out = client(8443, {.host = "vless.test", .proxy = *refusingSettings})->call("GET", "/config", std::nullopt, true);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(api::failureText(*out.failure), HasSubstr("proxyconnect tcp: "));
  EXPECT_THAT(api::failureText(*out.failure), HasSubstr("407"));
}

TEST_F(ClientTest, NamedRequestsSendTheirPathsAndMembers) {
  TlsTestServer server(pki(), [](const SeenRequest& r) {
    if (r.target == "/api/app/auth/request") return answer(200, R"({"poll":""})");
    return answer(200, R"({"token":"new","poll":"p1"})");
  });
  auto c = client(server.port());
  c->setLanguage("ru");
  auto verified = c->Verify("a@b.c", "123456");
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(*verified.value, "new");
  EXPECT_TRUE(c->JoinInvite("  inv-1 \n").ok());
  auto link = c->RequestLink("a@b.c");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(api::failureText(*link.failure), "сервер не дал ссылку для входа");
  EXPECT_TRUE(c->TgPoll("p1").ok());
  EXPECT_TRUE(c->Config({{"nl-1", 40}, {"de-2", 35}}).ok());
  EXPECT_TRUE(c->Location("de", {}).ok());
  EXPECT_TRUE(c->Revoke(12).ok());
  EXPECT_FALSE(c->Report("не работает", "подробности").has_value());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 8u);
  auto body = [&](std::size_t i) { return nlohmann::json::parse(seen[i].body); };
  EXPECT_EQ(body(0), (nlohmann::json{{"email", "a@b.c"},
                                     {"code", "123456"},
                                     {"lang", "ru"},
                                     {"platform", "windows"},
                                     {"model", "Lenovo ThinkPad X13s"},
                                     {"app_version", "0.3.29"}}));
  EXPECT_EQ(seen[1].target, "/api/app/auth/invite");
  EXPECT_EQ(body(1)["token"], "inv-1");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(body(2)["link"], true);
  EXPECT_EQ(body(3).count("lang"), 0u);
  EXPECT_EQ(seen[4].target, "/api/app/config?pings=de-2%3A35%2Cnl-1%3A40");
  EXPECT_EQ(seen[4].method, "GET");
  EXPECT_EQ(body(5), (nlohmann::json{{"country", "de"}, {"pings", ""}}));
  EXPECT_EQ(seen[6].target, "/api/app/devices/12/revoke");
  EXPECT_TRUE(seen[6].body.empty());
  EXPECT_EQ(
      body(7),
      (nlohmann::json{{"message", "не работает"}, {"details", "подробности"}, {"version", "0.3.29"}, {"lang", "ru"}}));
  EXPECT_EQ(seen[7].headers["authorization"], "Bearer tok-1");
}

TEST_F(ClientTest, ManyRequestsAtOnce) {
  std::atomic<int> served{0};
  TlsTestServer server(pki(), [&](const SeenRequest&) {
    ++served;
    return answer(200, R"({"n":1})");
  });
  auto c = client(server.port());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) good += c->call("GET", "/config", std::nullopt, true).ok() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 40);
  EXPECT_EQ(served, 40);
}

}  // namespace
