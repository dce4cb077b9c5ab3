// Closing the core while its dials hang, as the watchdog does when it
// reconnects: every dial, handshake and connection ends, close returns at
// once, and no task is left to touch what the instance freed (the sanitizer
// builds watch that part).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/load.hpp"
#include "core/instance.hpp"
#include "support/free_port.hpp"
#include "support/loopback_client.hpp"
#include "support/silent_listener.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A null stream leaves streamSettings out of the document and a false mux leaves out the mux
// block, so those rows run on the loader's defaults.
struct Case {
  const char* name;
  bool fullBacklog;
  Json stream;
  bool mux;
};

// Chains one HTTP inbound on proxyPort to one outbound that dials serverPort. Json::array is
// spelled out because a braced list with a single value may be taken as that value itself instead
// of a list of one.
Json document(std::uint16_t proxyPort, std::uint16_t serverPort, const Case& c) {
  Json user = {{"id", "00000000-0000-4000-8000-000000000000"}, {"encryption", "none"}};
  Json server = {{"address", "127.0.0.1"}, {"port", serverPort}, {"users", Json::array({user})}};
  Json out = {{"tag", "proxy"}, {"protocol", "vless"}, {"settings", {{"vnext", Json::array({server})}}}};
  if (!c.stream.is_null()) out["streamSettings"] = c.stream;
  if (c.mux) out["mux"] = {{"enabled", true}, {"concurrency", 8}};
  Json in = {{"tag", "proxy-in"}, {"listen", "127.0.0.1"}, {"port", proxyPort}, {"protocol", "http"}};
  return {{"inbounds", Json::array({in})}, {"outbounds", Json::array({out})}};
}

class CloseDuringHangingDials : public testing::TestWithParam<Case> {};

TEST_P(CloseDuringHangingDials, CloseEndsEveryDialAtOnce) {
  const Case& c = GetParam();
  SilentListener server(c.fullBacklog);
  for (int round = 0; round < 3; ++round) {
    std::uint16_t port = testing_support::freeLoopbackPort();
    auto config = core::config::Load(document(port, server.port(), c).dump(), "json");
    ASSERT_TRUE(config.ok()) << config.error().text();
    std::mutex mu;
    std::vector<std::string> warnings;
    core::Options options;
    // The callback holds mu and warnings by reference, so both are declared before the instance
    // and outlive it. The lock covers warnings raised on a thread other than the test's.
    options.warn = [&](std::string_view w) {
      std::lock_guard lock(mu);
      warnings.emplace_back(w);
    };
    auto instance = core::Instance::create(*config, std::move(options));
    ASSERT_TRUE(instance.ok()) << instance.error().text();
    ASSERT_FALSE((*instance)->start());

    std::vector<std::unique_ptr<testing_support::LoopbackClient>> clients;
    for (int i = 0; i < 4; ++i) {
      auto client = std::make_unique<testing_support::LoopbackClient>(port, 5s);
      ASSERT_TRUE(client->connected());
      // The target is just named in the request: the sole outbound leads to the silent listener,
      // so nothing has to listen on port 9.
      ASSERT_TRUE(client->send("CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n"));
      clients.push_back(std::move(client));
    }
    // The server stays silent, so a response here means the proxy answers CONNECT before its
    // outbound is up.
    for (auto& client : clients) ASSERT_TRUE(client->readResponse(true));
    // Past the sniffing wait: the dials are under way and hang.
    std::this_thread::sleep_for(400ms);

    auto before = std::chrono::steady_clock::now();
    (*instance)->close();
    auto took = std::chrono::steady_clock::now() - before;
    // Well below the grace after which close leaves the tasks to the thread.
    EXPECT_LT(took, 2s) << c.name;
    for (auto& client : clients) EXPECT_TRUE(client->readToEnd()) << "the tunnel ends with the core";
    // Frees the instance inside the result before the warnings are read, so the search below
    // covers its destructor too. The words sought mean "did not finish".
    instance->reset();
    std::lock_guard lock(mu);
    for (const auto& w : warnings) EXPECT_EQ(w.find("не закончились"), std::string::npos) << w;
  }
}

// Plain TCP has no handshake for a silent server to stall, so those two rows ask for a full
// backlog to hang the connect itself. The rows with TLS or WebSocket leave it off and wait on the
// handshake.
INSTANTIATE_TEST_SUITE_P(
    Chains, CloseDuringHangingDials,
    testing::Values(Case{"TcpNeverTaken", true, nullptr, false}, Case{"TcpNeverTakenMux", true, nullptr, true},
                    Case{"TlsNeverAnswered", false, Json{{"network", "tcp"}, {"security", "tls"}}, false},
                    Case{"TlsNeverAnsweredMux", false, Json{{"network", "tcp"}, {"security", "tls"}}, true},
                    Case{"WebSocketNeverAnswered", false, Json{{"network", "ws"}}, false},
                    Case{"WebSocketTlsNeverAnsweredMux", false,
                         Json{{"network", "ws"}, {"security", "tls"}, {"wsSettings", {{"path", "/x"}}}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
