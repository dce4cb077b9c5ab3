// Signing in and out, and the start-up PIN.
#include "api/endpoints.hpp"
#include "base/text.hpp"
#include "bridge/bridge.hpp"
#include "bridge/config_doc.hpp"

namespace bridge {
namespace {

const char* const kNoSignInKey = "сервер не дал ключ входа";

std::string trimmed(const std::string& s) { return std::string(text::trimSpace(s)); }

}  // namespace

void Bridge::startSession(const std::string& token) {
  d_.profile.SetToken(token);
  d_.gate.Advance();
}

void Bridge::remember(const api::Map& config) {
  if (auto email = doc::accountEmail(config)) d_.profile.SetEmail(*email);
  if (auto text = doc::encode(config)) d_.profile.SetConfig(*text);
}

std::string Bridge::account() {
  return reply(Json{{"email", d_.profile.Email()}, {"signedIn", !d_.profile.Token().empty()}});
}

std::string Bridge::requestCode(const std::string& email) {
  std::string address = trimmed(email);
  api::Map body{{"email", address}, {"lang", d_.api.language()}};
  auto out = d_.api.call("POST", api::path::kAuthRequest, body, false);
  if (!out.ok()) return reply(*out.failure, session());
  d_.profile.SetEmail(address);
  return reply(Json{{"sent", true}});
}

std::string Bridge::verify(const std::string& email, const std::string& code) {
  auto token = d_.api.Verify(trimmed(email), trimmed(code));
  if (!token.ok()) return reply(*token.failure, session());
  startSession(*token.value);
  return answer(configAnswer());
}

std::string Bridge::requestLink(const std::string& email) {
  auto poll = d_.api.RequestLink(trimmed(email));
  if (!poll.ok()) return reply(*poll.failure, session());
  return reply(Json{{"poll", *poll.value}});
}

std::string Bridge::pollLink(const std::string& poll, const std::string& email) {
  return answer(signedIn(d_.api.PollLink(poll), trimmed(email)));
}

std::string Bridge::tgStart() {
  auto out = d_.api.call("POST", api::path::kAuthTgStart, api::Map{{"lang", d_.api.language()}}, false);
  if (!out.ok()) return reply(*out.failure, session());
  return reply(*out.value);
}

std::string Bridge::tgPoll(const std::string& poll) { return answer(signedIn(d_.api.TgPoll(poll), "")); }

Answer Bridge::signedIn(api::Outcome<api::Map> outcome, const std::string& email) {
  if (!outcome.ok()) return Answer::fail(*outcome.failure);
  std::string state = doc::text(*outcome.value, "state");
  if (state == "ok") {
    std::string token = doc::text(*outcome.value, "token");
    if (token.empty()) return Answer::fail(base::Error(kNoSignInKey));
    startSession(token);
    d_.profile.SetEmail(email);
  }
  return Answer::value(Json{{"state", state}});
}

std::string Bridge::joinInvite(const std::string& invite) {
  auto token = d_.api.JoinInvite(invite);
  if (!token.ok()) return reply(*token.failure, session());
  startSession(*token.value);
  d_.profile.SetEmail("");
  return answer(configAnswer());
}

std::string Bridge::signOut() {
  // Neither the service nor the backend has to be there: signing out always
  // completes on this computer.
  d_.ask(proto::Command{.Kind = "disconnect"});
  d_.api.call("POST", api::path::kLogout, std::nullopt, true);
  d_.profile.Clear();
  d_.gate.Advance();
  return reply(Json{{"signedOut", true}});
}

std::string Bridge::checkPin(const std::string& pin) {
  auto tried = d_.profile.TryPin(pin);
  return reply(Json{{"ok", tried.accepted}, {"wait", tried.wait}});
}

std::string Bridge::setPin(const std::string& newPin, const std::string& currentPin) {
  if (d_.profile.HasPin()) {
    auto tried = d_.profile.TryPin(currentPin);
    if (!tried.accepted) {
      d_.log.Line("код при запуске: прежний код не подошёл");
      return reply(Json{{"ok", false}, {"hasPin", true}, {"wait", tried.wait}});
    }
  }
  d_.profile.SetPin(newPin);
  return reply(Json{{"ok", true}, {"hasPin", d_.profile.HasPin()}});
}

}  // namespace bridge
