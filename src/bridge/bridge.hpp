#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "bridge/reply.hpp"
#include "common/diag.hpp"
#include "common/proto.hpp"
#include "pinger/pinger.hpp"
#include "servicectl/control.hpp"
#include "session/gate.hpp"
#include "store/profile.hpp"

// What the page's bindings do: sign-in and the account, locations and the
// tunnel, accesses and devices, the problem report and the version check.
// Every operation answers the envelope text of reply.hpp.
namespace bridge {

// Everything the operations reach, so that tests can stand in for each.
struct Deps {
  store::Profile& profile;
  // Not const: saved preferences set the language the backend answers in.
  api::Client& api;
  session::Gate& gate;
  diag::Log& log;
  std::function<base::Result<proto::Reply>(const proto::Command&)> ask;
  std::function<servicectl::State()> serviceState;
  std::function<void()> wake;
  std::function<base::MaybeError()> restartService;
  std::function<base::MaybeError()> elevateInstall;
  std::function<std::string()> installLog;
  std::function<pinger::Latencies(const pinger::Hosts&)> measure;
  // Opens an https address in the user's browser.
  std::function<base::MaybeError(const std::string&)> open;
  std::function<base::MaybeError(bool)> setAutoStart;
  std::string version;
  // The system's name and build for the problem report.
  std::string windowsDescription;
  // The vendor's web site, for the account's cabinet.
  std::string siteOrigin;
};

class Bridge {
 public:
  explicit Bridge(Deps deps) : d_(std::move(deps)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Account and sign-in.
  std::string account();
  std::string requestCode(const std::string& email);
  std::string verify(const std::string& email, const std::string& code);
  std::string requestLink(const std::string& email);
  std::string pollLink(const std::string& poll, const std::string& email);
  std::string tgStart();
  std::string tgPoll(const std::string& poll);
  std::string joinInvite(const std::string& invite);
  std::string signOut();
  std::string checkPin(const std::string& pin);
  std::string setPin(const std::string& newPin, const std::string& currentPin);

  // Preferences, locations and the tunnel.
  std::string prefs();
  std::string setPrefs(const std::string& prefsJson);
  std::string config();
  std::string selectCountry(const std::string& location);
  std::string connect();
  std::string disconnect();
  std::string status();
  std::string setKillSwitch(bool on);
  std::string journal();
  std::string trial();
  std::string promo(const std::string& code);
  std::string cabinet();

  // Accesses of the subscription and devices.
  std::string accesses();
  std::string share(const std::string& slot);
  std::string cancelShare(const std::string& slot);
  std::string label(const std::string& slot, const std::string& label);
  std::string unbind(const std::string& slot);
  std::string take(const std::string& slot);
  std::string revoke(double deviceId);

  // The problem report and the version check.
  std::string reportText();
  std::string report(const std::string& message);
  std::string update();

  // The service, for the page's service screen.
  std::string installService();
  std::string restartService();
  std::string installLog();

 private:
  Session session() { return Session{d_.profile, d_.gate}; }
  std::string answer(const Answer& a) { return reply(a, session()); }

  Answer configAnswer();
  Answer connectAnswer();
  Answer signedIn(api::Outcome<api::Map> outcome, const std::string& email);
  // Stores a new sign-in token and moves the session on.
  void startSession(const std::string& token);
  // Keeps a configuration answer: the account's e-mail and the whole answer.
  void remember(const api::Map& config);
  Answer access(const std::string& slot, const char* action, const std::optional<api::Map>& body, bool store);
  std::string buildReport(const std::string& message);

  // The latency map, loaded from the profile by the first configuration fetch.
  store::PingMap currentPings();
  void setPings(const store::PingMap& pings);
  bool tunnelBusy();

  Deps d_;
  // Guards pings_ only, and only while it is read or replaced.
  std::mutex mu_;
  std::optional<store::PingMap> pings_;
};

}  // namespace bridge
