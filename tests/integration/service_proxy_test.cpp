// The real service program in debug mode with its real proxy core, in proxy
// mode against Debian's v2ray on loopback: the connect attempt proves the
// tunnel with the check URL pointed at a local 204 responder, traffic flows
// through the proxy address and shows in the counters, and the watchdog
// reconnects after the server dies and comes back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "common/files.hpp"
#include "common/proto.hpp"
#include "journal/journal.hpp"
#include "support/channel_client.hpp"
#include "support/free_port.hpp"
#include "support/http_origin.hpp"
#include "support/loopback_client.hpp"
#include "support/process.hpp"
#include "support/silent_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUUID = "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6";

class ServiceProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!V2rayServer::installed()) GTEST_SKIP() << V2rayServer::kMissing;
    std::filesystem::create_directories(dir_ / "pki");
    auto pki = makeTestPki(dir_ / "pki");
    ASSERT_TRUE(pki) << pki.error().text();
    pki_ = *pki;
  }

  // The service on a data folder of its own. It is not put in a network
  // namespace here, since it must reach v2ray on this machine's loopback;
  // the kill switch stays off, so the only firewall step it takes is
  // removing its own table, which does not exist.
  void startService() {
    std::map<std::string, std::string> env{
        {"ProgramData", (dir_ / "data").string()},
        {"VELTOVPN_SOCKET", channel_},
        {"VELTOVPN_CHECK_URL", "http://127.0.0.1:" + std::to_string(origin_.port()) + "/generate_204"},
        {"SSL_CERT_FILE", pki_.caCert.string()}};
    service_ = std::make_unique<ChildProcess>(SERVICE_BINARY, std::vector<std::string>{"debug"}, env, dir_ / "stderr");
    client_ = std::make_unique<ChannelClient>(channel_);
    ASSERT_TRUE(client_->connected());
  }

  static std::string connectLine(std::uint16_t serverPort) {
    Json node = {{"code", "t1"}, {"host", "127.0.0.1"}, {"port", serverPort},
                 {"profiles", Json::array({{{"transport", "ws"}, {"path", "/vless"}, {"sni", "vless.test"}}})}};
    return Json{{"kind", "connect"}, {"node", node.dump()}, {"uuid", kUUID}, {"mux", true}, {"mode", "proxy"}}.dump();
  }

  proto::Status status() {
    auto reply = client_->ask(R"({"kind":"status"})");
    return reply.Status ? *reply.Status : proto::Status{};
  }

  // Polls until the phase is `phase` or the limit passes.
  proto::Status waitPhase(const std::string& phase, std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    proto::Status s = status();
    while (s.Phase != phase && Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      s = status();
    }
    return s;
  }

  bool journalHas(const std::string& text, std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    do {
      auto data = files::readAll(dir_ / "data" / "VeltoVPN" / "journal.txt");
      if (data && data->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    } while (Clock::now() < until);
    return false;
  }

  TempDir dir_;
  std::string channel_ = (dir_ / "run" / "veltovpn.sock").string();
  TestPki pki_;
  HttpOrigin origin_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChannelClient> client_;
};

TEST_F(ServiceProxy, ConnectsCarriesTrafficAndReconnectsAfterTheServerReturns) {
  std::filesystem::create_directories(dir_ / "v2ray");
  V2rayServer server(dir_ / "v2ray", pki_);
  auto started = server.start();
  ASSERT_FALSE(started) << started->text();
  ASSERT_NO_FATAL_FAILURE(startService());

  auto reply = client_->ask(connectLine(server.port()));
  ASSERT_TRUE(reply.OK) << reply.Error;
  auto on = waitPhase("on", 30s);
  ASSERT_EQ(on.Phase, "on") << on.Error;
  ASSERT_FALSE(on.ProxyAddr.empty());
  auto port = static_cast<std::uint16_t>(std::stoi(on.ProxyAddr.substr(on.ProxyAddr.rfind(':') + 1)));

  LoopbackClient browser(port);
  constexpr std::size_t kBytes = 2 * 1024 * 1024;
  ASSERT_TRUE(browser.send("GET http://127.0.0.1:" + std::to_string(origin_.port()) + "/bytes/" +
                           std::to_string(kBytes) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto download = browser.readResponse();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_TRUE(download->body == patternBytes(kBytes)) << "the body came back changed";

  auto counted = status();
  EXPECT_GE(counted.Down, static_cast<std::int64_t>(kBytes));
  EXPECT_GT(counted.Up, 0);

  // The server dies: two failed probes, then a reconnect that fails and
  // leaves the retry running, which succeeds once the server is back.
  server.stop();
  EXPECT_TRUE(journalHas("туннель завис — переподключаюсь", 60s));
  ASSERT_FALSE(server.start());
  EXPECT_TRUE(journalHas("повтор подключения №", 60s));
  auto back = waitPhase("on", 60s);
  EXPECT_EQ(back.Phase, "on") << back.Error;
}

// A server that takes the TCP connection and never answers the TLS greeting
// holds the connect attempt for seconds; status must not wait for it.
TEST_F(ServiceProxy, StatusAnswersWhileAConnectAttemptHangs) {
  SilentListener silent;
  ASSERT_NO_FATAL_FAILURE(startService());
  // The connect command answers when the attempt ends, so it goes on a
  // connection of its own.
  ChannelClient connecting(channel_);
  connecting.send(connectLine(silent.port()) + "\n");
  ASSERT_EQ(waitPhase("connecting", 5s).Phase, "connecting");
  auto slowest = Clock::duration::zero();
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    auto s = status();
    slowest = std::max(slowest, Clock::now() - start);
    EXPECT_EQ(s.Phase, "connecting");
    std::this_thread::sleep_for(50ms);
  }
  // The goal is 10 ms (bench/ measures it); the bound here only catches a
  // status that waits for the attempt, which would take seconds.
  EXPECT_LT(slowest, 1s);
}

}  // namespace
