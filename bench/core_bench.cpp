// The proxy core as a client beside Debian's v2ray 4.34 as a client, both in
// front of the same v2ray VLESS server over WebSocket and TLS, all on
// loopback and in one run. For each client, with Mux.Cool on (as the desktop
// program runs it) and off:
//   - its resident memory once started and idle;
//   - 200 CONNECT tunnels open at once, each having carried a little data, and
//     the client's resident memory (now and at its peak) while they are open;
//   - one bulk download through a tunnel: throughput, and the client's CPU
//     time (user + system) per GB.
// Each client is a process of its own, measured through /proc the same way,
// and gets the same load from this program.
//   core_bench <core_client program>
// BENCH_MIB sets the size of the download in MiB (1024 when unset). The
// numbers and their ratios are printed; nothing here judges them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bulk_origin.hpp"
#include "client_process.hpp"
#include "common/files.hpp"
#include "corecfg/build.hpp"
#include "proxy_load.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

namespace {

using Json = nlohmann::json;
using testing_support::freeLoopbackPort;
using testing_support::V2rayServer;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kTunnels = 200;
constexpr std::size_t kTunnelBytes = 16 * 1024;
constexpr std::uint64_t kWarmUpBytes = 4 * kMiB;
// Any 24 letters: the check entry point wants credentials, nothing here uses it.
constexpr const char* kCheckUser = "0123456789abcdef01234567";
constexpr const char* kCheckPass = "fedcba9876543210fedcba98";

struct Setup {
  std::string coreClient;
  testing_support::TempDir dir;
  testing_support::TestPki pki;
  std::uint16_t originPort = 0;
  const V2rayServer* server = nullptr;
  std::uint64_t downloadBytes = 0;
};

struct Measurement {
  std::string error;  // empty when every step worked
  double idleRssMB = 0;
  int tunnels = 0;  // tunnels that carried their bytes
  double tunnelsRssMB = 0;
  double tunnelsHwmMB = 0;
  double mbPerSecond = 0;
  double cpuSecondsPerGB = 0;
};

// v2ray as the client the way the desktop program would run it: an HTTP
// entry point on loopback, VLESS over WebSocket and TLS to the server, the
// certificate checked against the authority in SSL_CERT_FILE.
Json v2rayClientConfig(const Setup& s, std::uint16_t port, bool mux) {
  const auto& o = s.server->options();
  Json user = {{"id", o.uuid}, {"encryption", "none"}};
  Json server = {{"address", "127.0.0.1"}, {"port", o.port}, {"users", Json::array({user})}};
  Json stream = {
      {"network", "ws"},
      {"security", "tls"},
      {"wsSettings", {{"path", o.wsPath}}},
      {"tlsSettings", {{"serverName", std::string(testing_support::kTestServerName)}, {"allowInsecure", false}}}};
  Json outbound = {
      {"protocol", "vless"}, {"settings", {{"vnext", Json::array({server})}}}, {"streamSettings", std::move(stream)}};
  if (mux) outbound["mux"] = {{"enabled", true}, {"concurrency", 8}};
  Json inbound = {{"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}};
  return {{"log", {{"loglevel", "warning"}, {"access", "none"}}},
          {"inbounds", Json::array({inbound})},
          {"outbounds", Json::array({outbound})}};
}

// The proxy-mode document the service builds for a node at the v2ray server.
base::Result<std::string> coreDocument(const Setup& s, std::uint16_t port, bool mux) {
  const auto& o = s.server->options();
  Json node = {
      {"code", "b1"}, {"host", std::string(testing_support::kTestServerName)}, {"ip", "127.0.0.1"}, {"port", o.port}};
  Json profile = {{"transport", "ws"}, {"path", o.wsPath}};
  std::uint16_t checkPort = freeLoopbackPort();
  while (checkPort == port) checkPort = freeLoopbackPort();
  return corecfg::Build(node, profile, o.uuid, std::string(corecfg::kModeProxy), checkPort, kCheckUser, kCheckPass,
                        port, mux, {}, "", false);
}

// The end of a client's log, to show with a failure.
std::string logTail(const std::filesystem::path& file) {
  auto text = files::readAll(file).value_or("");
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

Measurement measure(const Setup& s, bool ours, bool mux) {
  Measurement m;
  std::string name = std::string(ours ? "core" : "v2ray") + (mux ? "-mux" : "");
  auto configFile = s.dir / (name + ".json");
  auto logFile = s.dir / (name + ".log");
  std::uint16_t port = freeLoopbackPort();

  std::string program;
  std::vector<std::string> args;
  if (ours) {
    auto doc = coreDocument(s, port, mux);
    if (!doc) return {.error = "document: " + doc.error().text()};
    if (!files::replaceWhole(configFile, *doc)) return {.error = "cannot write " + configFile.string()};
    program = s.coreClient;
    args = {configFile.string()};
  } else {
    if (!files::replaceWhole(configFile, v2rayClientConfig(s, port, mux).dump(2))) {
      return {.error = "cannot write " + configFile.string()};
    }
    program = V2rayServer::kProgram;
    args = {"-config", configFile.string()};
  }

  bench::ClientProcess client(program, args, {{"SSL_CERT_FILE", s.pki.caCert.string()}}, logFile);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!testing_support::loopbackPortAccepts(port)) {
    if (!client.running()) return {.error = "the client ended at start: " + logTail(logFile)};
    if (std::chrono::steady_clock::now() >= deadline) return {.error = "the client does not listen after 10 s"};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto gone = [&] { return Measurement{.error = "the client ended: " + logTail(logFile)}; };
  auto idle = client.usage();
  if (!idle) return gone();
  m.idleRssMB = idle->rssMB;

  auto warmUp = bench::downloadThroughTunnel(port, s.originPort, kWarmUpBytes);
  if (!warmUp.error.empty()) return {.error = "warm-up: " + warmUp.error + "\n" + logTail(logFile)};

  {
    auto open = bench::openTunnels(port, s.originPort, kTunnels, kTunnelBytes);
    auto held = client.usage();
    if (!held) return gone();
    m.tunnels = static_cast<int>(open.sockets.size());
    m.tunnelsRssMB = held->rssMB;
    m.tunnelsHwmMB = held->hwmMB;
    if (!open.error.empty()) m.error = "tunnels: " + open.error;
  }
  // The closed tunnels wind down before the download starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  auto before = client.usage();
  auto download = bench::downloadThroughTunnel(port, s.originPort, s.downloadBytes);
  auto after = client.usage();
  if (!before || !after) return gone();
  if (!download.error.empty()) {
    m.error += (m.error.empty() ? "" : "; ") + ("download: " + download.error);
  } else {
    m.mbPerSecond = static_cast<double>(download.bytes) / 1e6 / download.seconds;
    m.cpuSecondsPerGB = (after->cpuSeconds - before->cpuSeconds) / (static_cast<double>(download.bytes) / 1e9);
  }
  if (!m.error.empty()) m.error += "\n" + logTail(logFile);
  return m;
}

void printRow(const char* client, bool mux, const Measurement& m) {
  std::printf("%-12s %-4s %9.1f %10.2f %11.1f %11d %11.1f %11.1f\n", client, mux ? "on" : "off", m.mbPerSecond,
              m.cpuSecondsPerGB, m.idleRssMB, m.tunnels, m.tunnelsRssMB, m.tunnelsHwmMB);
}

std::string ratio(double ours, double theirs) {
  if (ours <= 0 || theirs <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / theirs);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: core_bench <core_client program>\n");
    return 2;
  }
  if (!V2rayServer::installed()) {
    std::printf("core comparison skipped: it %s\n", V2rayServer::kMissing);
    return 0;
  }
  Setup s;
  s.coreClient = argv[1];
  const char* mib = std::getenv("BENCH_MIB");
  s.downloadBytes = (mib && std::atoll(mib) > 0 ? static_cast<std::uint64_t>(std::atoll(mib)) : 1024) * kMiB;

  auto pki = testing_support::makeTestPki(s.dir.path());
  if (!pki) {
    std::fprintf(stderr, "test authority: %s\n", pki.error().text().c_str());
    return 1;
  }
  s.pki = *pki;
  bench::BulkOrigin origin;
  if (origin.port() == 0) {
    std::fprintf(stderr, "the origin cannot listen on 127.0.0.1\n");
    return 1;
  }
  s.originPort = origin.port();
  V2rayServer server(s.dir.path(), s.pki);
  if (auto err = server.start()) {
    std::fprintf(stderr, "v2ray server: %s\n", err->text().c_str());
    return 1;
  }
  s.server = &server;

  std::printf("proxy core vs v2ray 4.34 as clients of one v2ray VLESS server, WebSocket + TLS on loopback\n");
  std::printf("download %llu MiB through a CONNECT tunnel; %d tunnels open at once, %zu bytes each\n",
              static_cast<unsigned long long>(s.downloadBytes / kMiB), kTunnels, kTunnelBytes);
  std::printf("MB = 10^6 bytes, GB = 10^9 bytes; CPU = user + system time of the client process\n\n");
  std::printf("%-12s %-4s %9s %10s %11s %11s %11s %11s\n", "client", "mux", "MB/s", "CPU s/GB", "idle RSS MB",
              "tunnels", "RSS MB", "HWM MB");

  struct Pair {
    bool mux;
    Measurement v2ray;
    Measurement core;
  };
  std::vector<Pair> pairs;
  bool failed = false;
  for (bool mux : {true, false}) {
    Pair p{mux, measure(s, false, mux), measure(s, true, mux)};
    printRow("v2ray 4.34", mux, p.v2ray);
    printRow("core", mux, p.core);
    for (const auto* m : {&p.v2ray, &p.core}) {
      if (!m->error.empty()) {
        std::printf("  %s, mux %s: %s\n", m == &p.v2ray ? "v2ray" : "core", mux ? "on" : "off", m->error.c_str());
        failed = true;
      }
    }
    std::fflush(stdout);
    pairs.push_back(std::move(p));
  }

  std::printf("\n%-40s %8s %8s %8s\n", "core / v2ray", "mux on", "mux off", "goal");
  auto line = [&](const char* what, auto field, const char* goal) {
    std::printf("%-40s %8s %8s %8s\n", what, ratio(field(pairs[0].core), field(pairs[0].v2ray)).c_str(),
                ratio(field(pairs[1].core), field(pairs[1].v2ray)).c_str(), goal);
  };
  line(
      "CPU s/GB", [](const Measurement& m) { return m.cpuSecondsPerGB; }, "<= 0.5");
  line(
      "RSS with 200 tunnels open", [](const Measurement& m) { return m.tunnelsRssMB; }, "<= 0.5");
  line(
      "peak RSS (HWM) with 200 tunnels open", [](const Measurement& m) { return m.tunnelsHwmMB; }, "");
  line(
      "idle RSS", [](const Measurement& m) { return m.idleRssMB; }, "");
  line(
      "throughput", [](const Measurement& m) { return m.mbPerSecond; }, ">= 1");
  return failed ? 1 : 0;
}
