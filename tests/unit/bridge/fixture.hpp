#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../api/tls_test_server.hpp"
#include "bridge/bridge.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace bridge_test {

using bridge::Json;
using testing_support::Script;
using testing_support::SeenRequest;

class FakeClock final : public common::Clock {
 public:
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  bool waitOrStop(common::StopSignal&, std::chrono::milliseconds) override { return false; }
};

// The backend on loopback: each route ("GET /config", the path below
// /api/app without the query) answers its queued answers in turn, the last
// one for good; unknown routes answer 404.
class Backend {
 public:
  explicit Backend(const testing_support::TestPki& pki)
      : server_(pki, [this](const SeenRequest& r) { return serve(r); }) {}

  void on(const std::string& route, int status, const std::string& body) {
    std::lock_guard lock(mu_);
    routes_[route].push_back({status, body});
  }
  // Replaces whatever the route had queued.
  void only(const std::string& route, int status, const std::string& body) {
    std::lock_guard lock(mu_);
    routes_[route] = {{status, body}};
  }
  std::uint16_t port() const { return server_.port(); }
  // "METHOD /path?query" of every request, in order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target.substr(kPrefix.size()));
    return out;
  }
  std::vector<SeenRequest> requests() const { return server_.requests(); }

 private:
  static constexpr std::string_view kPrefix = "/api/app";
  Script serve(const SeenRequest& r) {
    std::string path = r.target.substr(kPrefix.size());
    path = path.substr(0, path.find('?'));
    std::lock_guard lock(mu_);
    auto it = routes_.find(r.method + " " + path);
    if (it == routes_.end() || it->second.empty()) return testing_support::answer(404, R"({"detail":"нет такого"})");
    auto [status, body] = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return testing_support::answer(status, body);
  }

  std::mutex mu_;
  std::map<std::string, std::deque<std::pair<int, std::string>>> routes_;
  testing_support::TlsTestServer server_;
};

// The service: answers per command kind, and remembers every command.
class FakeService {
 public:
  base::Result<proto::Reply> ask(const proto::Command& c) {
    std::lock_guard lock(mu_);
    commands.push_back(c);
    auto it = replies.find(c.Kind);
    if (it == replies.end()) return base::Error("dial unix /run/veltovpn.sock: connection refused");
    return it->second;
  }
  void up(proto::Phase phase) { replies["status"] = proto::Reply{.OK = true, .Status = proto::Status{.Phase = phase}}; }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.Kind);
    return out;
  }

  std::mutex mu_;
  std::map<std::string, proto::Reply> replies;  // absent: the service does not answer
  std::vector<proto::Command> commands;
};

const testing_support::TestPki& pki();

// A bridge over a fresh profile, the scripted backend and a fake service.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  ~BridgeTest() override;

  // The envelope as JSON; fails the test when it is not one.
  static Json parse(const std::string& envelope);
  // The diagnostic log's messages, without the time and writer columns.
  std::vector<std::string> logLines();
  // A configuration answer with nodes nl-1 and de-2, nl-1 assigned.
  static Json configDoc(const std::string& email = "anna@velto.test");
  void signIn(const Json& config = configDoc());
  // Points the backend client at a port nothing listens on.
  void backendDown();
  // A new bridge over the same profile, backend client and service.
  void build();

  testing_support::TempDir tmp_;
  FakeClock clock_;
  std::unique_ptr<store::Profile> profile_;
  Backend backend_;
  std::unique_ptr<api::Client> api_;
  session::Gate gate_;
  diag::Log log_;
  FakeService service_;
  servicectl::State serviceState_{true, true};
  int wakes_ = 0;
  std::vector<pinger::Hosts> measured_;
  pinger::Latencies latencies_{{"nl-1", 40}, {"de-2", 35}};
  std::vector<std::string> opened_;
  std::vector<bool> autoStarts_;
  base::MaybeError autoStartError_;
  base::MaybeError elevateError_;
  base::MaybeError restartError_;
  std::unique_ptr<bridge::Bridge> bridge_;

 private:
  std::unique_ptr<api::Client> makeApi(std::uint16_t port);
};

}  // namespace bridge_test
