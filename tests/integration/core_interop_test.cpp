// The proxy core against Debian's v2ray as an independent VLESS server, all on
// loopback: the core's entry points, its VLESS outbound over TLS (WebSocket or
// plain TCP, with and without Mux.Cool), routing, counters and closing.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/config/load.hpp"
#include "core/instance.hpp"
#include "corecfg/build.hpp"
#include "corecfg/endpoints.hpp"
#include "support/free_port.hpp"
#include "support/http_origin.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

namespace {

using namespace testing_support;
using Json = nlohmann::json;

constexpr const char* kCheckUser = "0123456789abcdef01234567";
constexpr const char* kCheckPass = "fedcba9876543210fedcba98";
constexpr std::size_t kMiB = 1024 * 1024;

std::string basicAuth(std::string_view user, std::string_view pass) {
  return "Proxy-Authorization: Basic " + text::base64(std::string(user) + ":" + std::string(pass)) + "\r\n";
}

// One byte counter of the proxy entry point in the metrics document; 0 when absent.
std::uint64_t proxyCounter(const Json& stats, const char* direction) {
  Json::json_pointer at("/stats/inbound/" + std::string(corecfg::kInboundProxy) + "/" + direction);
  return stats.contains(at) && stats[at].is_number_unsigned() ? stats[at].get<std::uint64_t>() : 0;
}

std::string authority(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string get(std::string_view target, std::string_view host, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extra) +
         "\r\n";
}

std::string post(std::string_view target, std::string_view host, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string connect(std::uint16_t port, std::string_view extra = "") {
  return "CONNECT " + authority(port) + " HTTP/1.1\r\nHost: " + authority(port) + "\r\n" + std::string(extra) + "\r\n";
}

// A client of the entry point at `proxyPort` with a tunnel to 127.0.0.1:`target`
// open; nullptr (and a failure) when the entry point does not answer 200.
std::unique_ptr<LoopbackClient> tunnel(std::uint16_t proxyPort, std::uint16_t target) {
  auto client = std::make_unique<LoopbackClient>(proxyPort);
  EXPECT_TRUE(client->send(connect(target)));
  auto reply = client->readResponse(true);
  EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->head : "no answer");
  return reply && reply->status == 200 ? std::move(client) : nullptr;
}

// A request that cannot be carried: the entry point answers 503 or ends the
// connection, and does not leave the client waiting.
void expectRefused(LoopbackClient& client) {
  if (auto reply = client.readResponse()) {
    EXPECT_EQ(reply->status, 503) << reply->head;
  } else {
    EXPECT_EQ(client.readToEnd(), "") << "the client is left waiting";
  }
}

// Everything a test sets up: the origin, the v2ray server in front of it and
// the ports of the core's two entry points.
class CoreInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!V2rayServer::installed()) GTEST_SKIP() << V2rayServer::kMissing;
    ASSERT_TRUE(trustedTestPki().ok()) << trustedTestPki().error().text();
    proxyPort_ = freeLoopbackPort();
    do checkPort_ = freeLoopbackPort();
    while (checkPort_ == proxyPort_);
  }

  void TearDown() override {
    for (auto& core : cores_) core->close();
    if (HasFailure()) {
      std::lock_guard hold(warningsLock_);
      for (const auto& w : warnings_) std::cerr << "core: " << w << "\n";
      if (server_) std::cerr << "v2ray:\n" << server_->log() << "\n";
    }
  }

  void startServer(V2rayOptions options, const TestPki& pki) {
    server_ = std::make_unique<V2rayServer>(dir_.path(), pki, std::move(options));
    auto err = server_->start();
    ASSERT_FALSE(err) << err->text();
  }

  // The proxy-mode document the service would build for a node at the v2ray
  // server: the name on the certificate, the address pinned to loopback.
  Json document(bool mux) {
    const auto& o = server_->options();
    Json node = {{"code", "t1"}, {"host", std::string(kTestServerName)}, {"ip", "127.0.0.1"}, {"port", o.port}};
    Json profile = o.transport == V2rayTransport::WebSocket ? Json{{"transport", "ws"}, {"path", o.wsPath}}
                                                            : Json{{"transport", "tcp"}};
    auto text = corecfg::Build(node, profile, o.uuid, "proxy", checkPort_, kCheckUser, kCheckPass, proxyPort_, mux, {},
                               "", false);
    EXPECT_TRUE(text.ok()) << text.error().text();
    return text.ok() ? Json::parse(*text) : Json();
  }

  // Loads and starts a core; the fixture closes it at the end.
  core::Instance* startCore(const Json& doc) {
    auto config = core::config::Load(doc.dump(), "json");
    EXPECT_TRUE(config.ok()) << config.error().text();
    if (!config) return nullptr;
    core::Options options;
    options.warn = [this](std::string_view w) {
      std::lock_guard hold(warningsLock_);
      warnings_.emplace_back(w);
    };
    auto core = core::Instance::create(*config, std::move(options));
    if (!core) {
      ADD_FAILURE() << "create: " << core.error().text();
      return nullptr;
    }
    // Kept before it starts, so the fixture closes even a core that started halfway.
    cores_.push_back(std::move(*core));
    if (auto err = cores_.back()->start()) {
      ADD_FAILURE() << "start: " << err->text();
      return nullptr;
    }
    return cores_.back().get();
  }

  // The counters of the core, asked through the check entry point as the service asks them.
  Json metrics() {
    LoopbackClient client(checkPort_);
    client.send(get("http://" + std::string(corecfg::kMetricsHost) + "/debug/vars", corecfg::kMetricsHost,
                    basicAuth(kCheckUser, kCheckPass)));
    auto reply = client.readResponse();
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "metrics: " << (reply ? reply->head : "no answer");
      return Json();
    }
    EXPECT_NE(reply->head.find("application/json"), std::string::npos) << reply->head;
    return Json::parse(reply->body, nullptr, false);
  }

  TempDir dir_;
  HttpOrigin origin_;
  std::unique_ptr<V2rayServer> server_;
  std::uint16_t proxyPort_ = 0;
  std::uint16_t checkPort_ = 0;
  std::mutex warningsLock_;
  std::vector<std::string> warnings_;
  // Last, so that the cores go before what their warnings write to.
  std::vector<std::unique_ptr<core::Instance>> cores_;
};

struct Variant {
  V2rayTransport transport;
  bool mux;
};

std::string variantName(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.transport == V2rayTransport::WebSocket ? "WebSocket" : "Tcp") +
         (info.param.mux ? "Mux" : "");
}

class CoreTunnel : public CoreInterop, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    CoreInterop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startServer({.transport = GetParam().transport}, trustedTestPki().value()));
    ASSERT_TRUE(startCore(document(GetParam().mux)));
  }
};

TEST_P(CoreTunnel, ConnectCarriesBytesBothWays) {
  auto client = tunnel(proxyPort_, origin_.port());
  ASSERT_TRUE(client);
  std::string host = authority(origin_.port());
  // One direction at a time: the origin answers only after it has read a
  // whole request, so a client that sent more while not reading could stall.
  ASSERT_TRUE(client->send(get("/bytes/1048576", host)));
  auto download = client->readResponse();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_TRUE(download->body == patternBytes(kMiB)) << "1 MiB came back changed, " << download->body.size() << " bytes";

  std::string upload = patternBytes(kMiB);
  ASSERT_TRUE(client->send(post("/upload", host, upload)));
  auto uploaded = client->readResponse();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->body, "hello");

  auto requests = origin_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bytes/1048576");
  EXPECT_TRUE(requests[1].body == upload) << "the upload arrived changed, " << requests[1].body.size() << " bytes";
  // Through the server, to the destination the client asked for.
  EXPECT_TRUE(server_->logShows("accepted tcp:" + host)) << "v2ray did not carry the connection";
}

TEST_P(CoreTunnel, AbsoluteFormRequestsOnOneClientConnection) {
  LoopbackClient client(proxyPort_);
  std::string url = "http://" + authority(origin_.port());
  std::string hopByHop = "Proxy-Connection: keep-alive\r\nConnection: keep-alive, X-Drop\r\nX-Drop: 1\r\n";
  ASSERT_TRUE(client.send(get(url + "/bytes/1048576", "wrong.test", hopByHop)));
  auto big = client.readResponse();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_TRUE(big->body == patternBytes(kMiB)) << big->body.size() << " bytes";

  ASSERT_TRUE(client.send(get(url + "/generate_204", "wrong.test")));
  auto empty = client.readResponse();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);

  auto requests = origin_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bytes/1048576");  // origin form upstream
  EXPECT_EQ(requests[0].host, authority(origin_.port()));
  for (const char* dropped : {"Proxy-Connection", "X-Drop"}) {
    EXPECT_EQ(requests[0].head.find(dropped), std::string::npos) << dropped << " in\n" << requests[0].head;
  }
  EXPECT_EQ(requests[1].target, "/generate_204");
  EXPECT_TRUE(server_->logShows("accepted tcp:" + authority(origin_.port())));
}

// The server goes away with connections to it open (a mux connection among
// them) and comes back on the same port: meanwhile requests fail, and
// afterwards they pass again without the core being restarted.
TEST_P(CoreTunnel, ServerComesBack) {
  std::string url = "http://" + authority(origin_.port()) + "/";
  auto open = tunnel(proxyPort_, origin_.port());
  ASSERT_TRUE(open);
  ASSERT_TRUE(open->send(get("/", "x")));
  ASSERT_TRUE(open->readResponse());
  server_->stop();
  EXPECT_EQ(open->readToEnd(), "");

  LoopbackClient during(proxyPort_);
  ASSERT_TRUE(during.send(get(url, "x")));
  expectRefused(during);

  auto err = server_->start();
  ASSERT_FALSE(err) << err->text();
  LoopbackClient after(proxyPort_);
  ASSERT_TRUE(after.send(get(url, "x")));
  auto reply = after.readResponse();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

// More connections at once than one mux connection takes (8), each with its
// own amount, read at the same time so that none waits behind another.
TEST_P(CoreTunnel, ManyConnectionsAtOnce) {
  constexpr std::size_t kConnections = 12;
  auto size = [](std::size_t i) { return 100000 + i * 1000; };
  std::vector<std::string> bodies(kConnections);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      auto client = tunnel(proxyPort_, origin_.port());
      if (!client) return;
      client->send(get("/bytes/" + std::to_string(size(i)), authority(origin_.port())));
      if (auto reply = client->readResponse()) bodies[i] = std::move(reply->body);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < kConnections; ++i) {
    EXPECT_TRUE(bodies[i] == patternBytes(size(i))) << "connection " << i << " got " << bodies[i].size() << " bytes";
  }
  EXPECT_EQ(origin_.requests().size(), kConnections);
}

INSTANTIATE_TEST_SUITE_P(Transports, CoreTunnel,
                         ::testing::Values(Variant{V2rayTransport::WebSocket, false},
                                           Variant{V2rayTransport::WebSocket, true},
                                           Variant{V2rayTransport::Tcp, false}, Variant{V2rayTransport::Tcp, true}),
                         variantName);

// A server whose certificate comes from an authority the core does not know
// must not get the traffic, whatever the transport: verification is never off.
class CoreUnknownIssuer : public CoreInterop, public ::testing::WithParamInterface<Variant> {};

TEST_P(CoreUnknownIssuer, NothingPassesTheServer) {
  TempDir otherDir;
  auto untrusted = makeTestPki(otherDir.path());
  ASSERT_TRUE(untrusted.ok()) << untrusted.error().text();
  ASSERT_NO_FATAL_FAILURE(startServer({.transport = GetParam().transport}, *untrusted));
  ASSERT_TRUE(startCore(document(GetParam().mux)));

  LoopbackClient plain(proxyPort_);
  ASSERT_TRUE(plain.send(get("http://" + authority(origin_.port()) + "/", "x")));
  expectRefused(plain);

  LoopbackClient tunnelled(proxyPort_);
  ASSERT_TRUE(tunnelled.send(connect(origin_.port()) + get("/", authority(origin_.port()))));
  auto established = tunnelled.readResponse(true);
  if (established && established->status == 200) {
    auto answer = tunnelled.readResponse();
    EXPECT_FALSE(answer) << answer->head;
  }

  EXPECT_EQ(origin_.connections(), 0u);
  // The server saw the core break off inside the handshake (Go words it as a
  // "tls: ..." error whichever alert OpenSSL sent), so the failure above was
  // the certificate and not, say, a refused connection.
  EXPECT_TRUE(server_->logShows("tls: ")) << "the core never reached the server";
}

INSTANTIATE_TEST_SUITE_P(Transports, CoreUnknownIssuer,
                         ::testing::Values(Variant{V2rayTransport::WebSocket, false},
                                           Variant{V2rayTransport::Tcp, true}),
                         variantName);

TEST_F(CoreInterop, CheckEntryPointWantsItsCredentials) {
  ASSERT_NO_FATAL_FAILURE(startServer({}, trustedTestPki().value()));
  ASSERT_TRUE(startCore(document(true)));
  std::string url = "http://" + authority(origin_.port()) + "/";

  struct Case {
    const char* name;
    std::string auth;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"none", ""},
           {"wrong password", basicAuth(kCheckUser, "wrong")},
           {"wrong user", basicAuth("someone", kCheckPass)},
           {"not basic",
            "Proxy-Authorization: Bearer " + text::base64(std::string(kCheckUser) + ":" + kCheckPass) + "\r\n"},
       }) {
    for (bool viaConnect : {false, true}) {
      LoopbackClient client(checkPort_);
      ASSERT_TRUE(client.send(viaConnect ? connect(origin_.port(), c.auth) : get(url, "x", c.auth)));
      auto reply = client.readResponse();
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, 407) << c.name;
      EXPECT_NE(reply->head.find("Proxy-Authenticate: Basic realm=\"proxy\"\r\n"), std::string::npos) << c.name << "\n"
                                                                                                      << reply->head;
      EXPECT_EQ(client.readToEnd(), "") << c.name << ": the connection stays open";
    }
  }
  EXPECT_EQ(origin_.connections(), 0u);

  // The right ones pass, and stay with the core.
  LoopbackClient client(checkPort_);
  ASSERT_TRUE(client.send(get(url, "x", basicAuth(kCheckUser, kCheckPass))));
  auto reply = client.readResponse();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
  ASSERT_EQ(origin_.requests().size(), 1u);
  EXPECT_EQ(origin_.requests()[0].head.find("Proxy-Authorization"), std::string::npos) << origin_.requests()[0].head;
}

// The routing test tells direct connections from tunnelled ones by where they
// land. Both would come from 127.0.0.1, so the v2ray server sends everything
// it carries to a second origin whatever the destination: a request that
// reaches `origin_` went direct, one that reaches `tunnelled` went through the
// server. The routed name only ever appears in the Host header of a request
// inside a CONNECT to a loopback address; the core finds it by sniffing and,
// keeping the destination, never resolves it.
TEST_F(CoreInterop, ChosenDomainGoesDirect) {
  HttpOrigin tunnelled;
  ASSERT_NO_FATAL_FAILURE(startServer({.redirectPort = tunnelled.port()}, trustedTestPki().value()));
  Json doc = document(false);
  auto& rules = doc["routing"]["rules"];
  rules.insert(rules.end() - 1, Json{{"type", "field"},
                                     {"inboundTag", {std::string(corecfg::kInboundProxy)}},
                                     {"domain", {"domain:direct.test"}},
                                     {"outboundTag", "direct"}});
  ASSERT_TRUE(startCore(doc));

  struct Case {
    const char* host;
    bool direct;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"direct.test", true},
           {"www.direct.test", true},
           {"DIRECT.test", true},
           {"notdirect.test", false},
           {"direct.test.other", false},
           {"other.test", false},
       }) {
    auto before = origin_.requests().size();
    auto beforeTunnelled = tunnelled.requests().size();
    auto client = tunnel(proxyPort_, origin_.port());
    ASSERT_TRUE(client) << c.host;
    ASSERT_TRUE(client->send(get("/", c.host)));
    auto reply = client->readResponse();
    ASSERT_TRUE(reply) << c.host;
    EXPECT_EQ(reply->body, "hello") << c.host;
    EXPECT_EQ(origin_.requests().size(), before + (c.direct ? 1 : 0)) << c.host;
    EXPECT_EQ(tunnelled.requests().size(), beforeTunnelled + (c.direct ? 0 : 1)) << c.host;
  }

  // A request by address has no name to match and goes through the server.
  LoopbackClient plain(proxyPort_);
  ASSERT_TRUE(plain.send(get("http://" + authority(origin_.port()) + "/generate_204", "x")));
  auto reply = plain.readResponse();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 204);
  ASSERT_FALSE(tunnelled.requests().empty());
  EXPECT_EQ(tunnelled.requests().back().target, "/generate_204");
}

TEST_F(CoreInterop, MetricsCountTheProxyEntryBytes) {
  ASSERT_NO_FATAL_FAILURE(startServer({}, trustedTestPki().value()));
  ASSERT_TRUE(startCore(document(true)));

  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  {
    auto client = tunnel(proxyPort_, origin_.port());
    ASSERT_TRUE(client);
    std::string host = authority(origin_.port());
    ASSERT_TRUE(client->send(get("/bytes/1048576", host)));
    ASSERT_TRUE(client->readResponse());
    ASSERT_TRUE(client->send(post("/upload", host, patternBytes(256 * 1024))));
    ASSERT_TRUE(client->readResponse());
    sent += client->sent();
    received += client->received();
  }
  {
    LoopbackClient client(proxyPort_);
    ASSERT_TRUE(client.send(get("http://" + authority(origin_.port()) + "/bytes/5000", "x")));
    ASSERT_TRUE(client.readResponse());
    sent += client.sent();
    received += client.received();
  }

  // The last bytes are counted once the core has written them, which may be
  // a moment after the client read them: ask until the counts settle.
  Json stats;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    stats = metrics();
    if (HasFailure() || (proxyCounter(stats, "uplink") == sent && proxyCounter(stats, "downlink") == received)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);

  for (const char* kind : {"/stats/inbound", "/stats/outbound", "/stats/user"}) {
    Json::json_pointer at(kind);
    EXPECT_TRUE(stats.contains(at) && stats[at].is_object()) << kind << " in " << stats.dump();
  }
  EXPECT_EQ(proxyCounter(stats, "uplink"), sent) << stats.dump();
  EXPECT_EQ(proxyCounter(stats, "downlink"), received) << stats.dump();
}

TEST_F(CoreInterop, CloseReleasesThePorts) {
  ASSERT_NO_FATAL_FAILURE(startServer({}, trustedTestPki().value()));
  Json doc = document(true);
  auto* first = startCore(doc);
  ASSERT_TRUE(first);
  // A connection still open and a mux connection still up when the core closes.
  auto open = tunnel(proxyPort_, origin_.port());
  ASSERT_TRUE(open);
  first->close();
  first->close();
  EXPECT_FALSE(loopbackPortAccepts(proxyPort_));
  EXPECT_FALSE(loopbackPortAccepts(checkPort_));
  EXPECT_EQ(open->readToEnd(), "") << "the open connection outlived the core";

  ASSERT_TRUE(startCore(doc));
  LoopbackClient client(proxyPort_);
  ASSERT_TRUE(client.send(get("http://" + authority(origin_.port()) + "/", "x")));
  auto reply = client.readResponse();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

}  // namespace
