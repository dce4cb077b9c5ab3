/*
 * Builds a real bridge, profile, API client and log around fakes for the service, the browser, the
 * latency measuring and the system settings. The constructor creates the profile and the client
 * first, because build() dereferences both to fill the bridge's dependencies. The callbacks given
 * to the bridge read the fixture's fields at the time of the call, so a test can change a field
 * and see it take effect without rebuilding. Results that a test wants to inspect are collected in
 * other fields.
 */
#include "fixture.hpp"

#include "support/free_port.hpp"

namespace bridge_test {

// Made on the first call and shared by all later fixtures. The fixture's initialiser list calls
// it, so SSL_CERT_FILE is set before the constructor body creates a client.
const testing_support::TestPki& pki() {
  // The authority the scripted backend's certificate chains to, trusted
  // through SSL_CERT_FILE as the program's users never need to.
  struct Authority {
    Authority() : pki(testing_support::makeTestPki(dir.path())) {
      if (pki) ::setenv("SSL_CERT_FILE", pki->caCert.c_str(), 1);
    }
    // Must stay above pki: members are initialised in declaration order, and the certificates are
    // made under this directory's path.
    testing_support::TempDir dir;
    base::Result<testing_support::TestPki> pki;
  };
  static Authority authority;
  return *authority.pki;
}

BridgeTest::BridgeTest() : backend_(pki()) {
  // The profile's sealing key lives under XDG_DATA_HOME: each test has its
  // own, never the real one of whoever runs the tests.
  ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
  profile_ = std::make_unique<store::Profile>(tmp_ / "VeltoVPN", clock_);
  profile_->Load();
  log_.Init("окно", tmp_ / "logs");
  api_ = makeApi(backend_.port());
  build();
}

// Assigning bridge_ makes the new bridge before the old one is destroyed, so callers that must not
// have two alive reset it first.
void BridgeTest::build() {
  bridge::Deps deps{
      .profile = *profile_,
      .api = *api_,
      .gate = gate_,
      .log = log_,
      .ask = [this](const proto::Command& c) { return service_.ask(c); },
      .serviceState = [this] { return serviceState_; },
      .wake = [this] { ++wakes_; },
      .restartService = [this] { return restartError_; },
      .elevateInstall = [this] { return elevateError_; },
      .installLog = [] { return std::string("служба не поставлена; нет прав"); },
      .measure =
          [this](const pinger::Hosts& hosts) {
            measured_.push_back(hosts);
            pinger::Latencies out;
            for (const auto& [code, host] : hosts) {
              // A code missing from latencies_ counts as not measured. The check comes first
              // because operator[] would insert a zero for it.
              if (latencies_.contains(code)) out[code] = latencies_[code];
            }
            return out;
          },
      .open = [this](const std::string& url) -> base::MaybeError {
        opened_.push_back(url);
        return std::nullopt;
      },
      .setAutoStart =
          [this](bool on) {
            autoStarts_.push_back(on);
            return autoStartError_;
          },
      .version = "0.3.29",
      .windowsDescription = "Windows 11 Pro 24H2 (сборка 26100)",
      .siteOrigin = "https://site.test",
  };
  bridge_ = std::make_unique<bridge::Bridge>(std::move(deps));
}

BridgeTest::~BridgeTest() { ::unsetenv("XDG_DATA_HOME"); }

std::unique_ptr<api::Client> BridgeTest::makeApi(std::uint16_t port) {
  api::HttpsOptions options;
  options.timeLimit = std::chrono::seconds(5);
  // Refuses every name, so no test depends on outside DNS; the origin below is a literal address.
  options.resolve = [](const std::string& host, std::chrono::milliseconds) -> base::Result<std::vector<std::string>> {
    return base::Error("lookup " + host + ": no such host");
  };
  auto http = api::HttpsClient::create(options);
  EXPECT_TRUE(http) << http.error().text();
  api::ClientSettings settings;
  settings.origin = "https://127.0.0.1:" + std::to_string(port);
  settings.version = "0.3.29";
  settings.token = [this] { return profile_->Token(); };
  settings.installId = [] { return std::string(); };
  settings.deviceModel = [] { return std::string("Test Book"); };
  return std::make_unique<api::Client>(*http, settings);
}

// The bridge goes first because it was built over the client that is replaced next.
void BridgeTest::backendDown() {
  bridge_.reset();
  api_ = makeApi(testing_support::freeLoopbackPort());
  build();
}

Json BridgeTest::parse(const std::string& envelope) {
  // The false turns off exceptions: bad JSON gives a discarded value, which is no object and fails
  // the check below.
  Json j = Json::parse(envelope, nullptr, false);
  EXPECT_TRUE(j.is_object()) << envelope;
  return j;
}

std::vector<std::string> BridgeTest::logLines() {
  std::vector<std::string> out;
  std::string text = files::readAll(tmp_ / "logs" / "veltovpn.log").value_or("");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    // On a last line without a newline lf is npos, and substr cuts the huge length down to what is
    // left.
    std::string line = text.substr(at, lf - at);
    // "MM-DD HH:MM:SS  окно    message"
    std::size_t writer = line.find("окно");
    // The writer's name is four Cyrillic letters, 8 bytes in UTF-8, so writer + 8 is just past it.
    // A line without the name is kept whole.
    out.push_back(writer == std::string::npos ? line : line.substr(line.find_first_not_of(' ', writer + 8)));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

Json BridgeTest::configDoc(const std::string& email) {
  return Json{
      {"account", {{"email", email}, {"guest", false}}},
      {"credentials", {{"uuid", "11111111-2222-3333-4444-555555555555"}}},
      {"nodes",
       {{{"code", "nl-1"}, {"host", "nl1.vpn.test"}, {"country", "nl"}, {"port", 443}},
        {{"code", "de-2"}, {"host", "de2.vpn.test"}, {"country", "de"}}}},
      {"assigned", "nl-1"},
      {"assign_reason", "auto"},
      {"location", "auto"},
  };
}

// Writes straight to the profile: no request is sent and the gate's generation does not move.
void BridgeTest::signIn(const Json& config) {
  profile_->SetToken("tok-1");
  profile_->SetConfig(config.dump());
  profile_->SetEmail("anna@velto.test");
}

}  // namespace bridge_test
