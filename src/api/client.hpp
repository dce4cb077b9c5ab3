#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/device.hpp"
#include "api/encoding.hpp"
#include "api/error.hpp"
#include "api/https_client.hpp"

namespace api {

// A backend answer: always a JSON object, empty when the body was empty, cut
// off or anything but an object.
using Map = nlohmann::json;

// Reads the stored sign-in token, empty when signed out. The desktop program
// hands in its profile's; the backend client owns no state of its own.
using TokenSource = std::function<std::string()>;

struct ClientSettings {
  std::string origin;   // the backend's origin; requests go below origin + "/api/app"
  std::string version;  // the program's version, sent with every request
  TokenSource token;
  std::function<std::string()> installId = api::installId;
  std::function<std::string()> deviceModel = api::deviceModel;
};

// The only code that talks to the backend. Safe to call from several threads
// at once: nothing but the language is shared, and that under its own lock.
class Client {
 public:
  Client(std::shared_ptr<const HttpsClient> http, ClientSettings settings);

  // The language the backend answers in ("en" until set). Set from the UI
  // thread, read by requests on any thread.
  void setLanguage(std::string lang);
  std::string language() const;
  const std::string& version() const { return settings_.version; }

  // One request: `path` goes after "/api/app"; `body`, when given, is sent as
  // JSON. With `authenticated` the stored token goes along as a bearer token,
  // and an answer that arrives after the token changed (sign-out, another
  // account) is discarded as "session changed".
  Outcome<Map> call(std::string_view method, std::string_view path, const std::optional<Map>& body,
                    bool authenticated) const;

  // The sign-in token for an e-mail and the code sent to it.
  Outcome<std::string> Verify(const std::string& email, const std::string& code) const;
  // The new sign-in token for an invite (redeemed with the current token
  // when someone is signed in already).
  Outcome<std::string> JoinInvite(std::string_view invite) const;
  // The id to poll while the user opens the link sent to the e-mail.
  Outcome<std::string> RequestLink(const std::string& email) const;
  Outcome<Map> PollLink(const std::string& poll) const;
  Outcome<Map> TgPoll(const std::string& poll) const;
  Outcome<Map> Config(const Pings& pings) const;
  Outcome<Map> Location(const std::string& country, const Pings& pings) const;
  Outcome<Map> Revoke(std::int64_t deviceId) const;
  std::optional<Failure> Report(const std::string& message, const std::string& details) const;
  Outcome<Map> Update() const;
  std::string DeviceModel() const { return settings_.deviceModel(); }

 private:
  // The members every sign-in request carries.
  Map withDevice(Map body) const;

  std::shared_ptr<const HttpsClient> http_;
  ClientSettings settings_;
  mutable std::mutex langLock_;
  std::string lang_ = "en";
};

}  // namespace api
