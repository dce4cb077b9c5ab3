/*
 * Turns backend operations into HTTPS requests and their answers into a value, a failure or both.
 * The public operations build a path and, where needed, a JSON body, then go through call, which
 * adds headers, sends and sorts the result. Sign-in operations add the device members first, and
 * some of them pull one required text out of the answer. The token is read from its source for
 * each authenticated request and compared again after the answer, so a result never crosses from
 * one session into another.
 */
#include "api/client.hpp"

#include "api/endpoints.hpp"
#include "base/text.hpp"
#include "common/json_parse.hpp"

namespace api {
namespace {

const char* const kSessionChanged = "session changed";

// The answer's object, or an empty one for anything else: an empty or cut-off
// body, a proxy's error page, a text that nests deeper than any answer would.
Map decodeAnswer(const std::string& body) {
  if (body.empty()) return Map::object();
  Map answer = jsonf::parse(body, false);
  if (!answer.is_object()) return Map::object();
  return answer;
}

// A missing member, one that is no string and an empty string all give "", so callers need a
// single test. A "detail" holding a list therefore falls through to "message" in call.
std::string nonEmptyText(const Map& answer, const char* member) {
  auto it = answer.find(member);
  if (it == answer.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A text the sign-in needs from a successful answer; `missing` when absent.
Outcome<std::string> requiredText(Outcome<Map> outcome, const char* member, const char* missing) {
  // The decoded answer of a failed request is dropped here; only the failure goes on. A successful
  // answer without the text becomes a plain error, not a backend one, so it cannot sign the user
  // out.
  if (!outcome.ok()) return {std::nullopt, std::move(outcome.failure)};
  std::string value = nonEmptyText(*outcome.value, member);
  if (value.empty()) return {std::nullopt, Failure(base::Error(missing))};
  return {std::move(value), std::nullopt};
}

}  // namespace

Client::Client(std::shared_ptr<const HttpsClient> http, ClientSettings settings)
    : http_(std::move(http)), settings_(std::move(settings)) {}

void Client::setLanguage(std::string lang) {
  std::lock_guard lock(langLock_);
  lang_ = std::move(lang);
}

// Returns a copy made under the lock; a reference would let a caller read the string while
// setLanguage replaces it.
std::string Client::language() const {
  std::lock_guard lock(langLock_);
  return lang_;
}

Outcome<Map> Client::call(std::string_view method, std::string_view path, const std::optional<Map>& body,
                          bool authenticated) const {
  HttpRequest request;
  request.method = method;
  request.url = settings_.origin;
  request.url += path::kPrefix;
  request.url += path;
  if (body) {
    try {
      // The strict handler throws on text that is not valid UTF-8. That is turned into a failure
      // before anything is sent.
      request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      return {std::nullopt, Failure(base::Error(std::string("запрос не закодировать: ") + e.what()))};
    }
  }
  // Read once and kept, because the header and the check after the answer must use the same token.
  // It is empty for unauthenticated calls and when signed out, and then no Authorization header
  // goes along.
  const std::string token = authenticated ? settings_.token() : std::string();

  auto& h = request.headers;
  h.emplace_back("Accept", "application/json");
  h.emplace_back("X-App-Version", settings_.version);
  h.emplace_back("Accept-Language", language());
  if (body) h.emplace_back("Content-Type", "application/json; charset=utf-8");
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  if (auto id = settings_.installId(); !id.empty()) h.emplace_back("X-Install-Id", id);
  // Header values are bytes the backend reads as Latin-1; a model such as
  // "Ноутбук" travels escaped.
  h.emplace_back("X-Device-Model", queryEscape(settings_.deviceModel()));

  auto response = http_->send(request);
  if (!response) return {std::nullopt, Failure(response.error())};
  // Has to come before the status is looked at. If token A was sent and B is stored by now, a 401
  // meant for A would otherwise sign out B; as a plain error it cannot.
  if (authenticated && settings_.token() != token) return {std::nullopt, Failure(base::Error(kSessionChanged))};

  Map answer = decodeAnswer(response->body);
  int status = response->status;
  if (status >= 200 && status <= 299) return {std::move(answer), std::nullopt};
  // The message is the first non-empty text of "detail", "message" and the bare status, so a 502
  // with an HTML page reads "HTTP 502". The answer is returned beside the error for callers that
  // need its other members.
  std::string message = nonEmptyText(answer, "detail");
  if (message.empty()) message = nonEmptyText(answer, "message");
  if (message.empty()) message = "HTTP " + std::to_string(status);
  return {std::move(answer), Failure(Error{status, std::move(message)})};
}

// Works on its own copy and overwrites members of the same names.
Map Client::withDevice(Map body) const {
  body["platform"] = "windows";
  body["model"] = settings_.deviceModel();
  body["app_version"] = settings_.version;
  return body;
}

Outcome<std::string> Client::Verify(const std::string& email, const std::string& code) const {
  // A braced list made only of pairs that start with a string becomes a JSON object, not an array.
  Map body = withDevice({{"email", email}, {"code", code}, {"lang", language()}});
  return requiredText(call("POST", path::kAuthVerify, body, false), "token", "сервер не вернул токен");
}

Outcome<std::string> Client::JoinInvite(std::string_view invite) const {
  Map body = withDevice({{"token", std::string(text::trimSpace(invite))}, {"lang", language()}});
  // Authenticated, so the session check applies: if the stored token changes while the invite is
  // on its way, the new token is not returned.
  return requiredText(call("POST", path::kAuthInvite, body, true), "token", "сервер не вернул токен");
}

Outcome<std::string> Client::RequestLink(const std::string& email) const {
  Map body = withDevice({{"email", email}, {"lang", language()}, {"link", true}});
  // The text returned here is the id that PollLink takes.
  return requiredText(call("POST", path::kAuthRequest, body, false), "poll", "сервер не дал ссылку для входа");
}

Outcome<Map> Client::PollLink(const std::string& poll) const {
  return call("POST", path::kAuthLinkPoll, withDevice({{"poll", poll}, {"lang", language()}}), false);
}

Outcome<Map> Client::TgPoll(const std::string& poll) const {
  return call("POST", path::kAuthTgPoll, withDevice({{"poll", poll}}), false);
}

Outcome<Map> Client::Config(const Pings& pings) const { return call("GET", path::config(pings), std::nullopt, true); }

Outcome<Map> Client::Location(const std::string& country, const Pings& pings) const {
  // The pings go into the body unescaped, since only the query form in path::config needs URL
  // escaping.
  return call("POST", path::kLocation, Map{{"country", country}, {"pings", pingsText(pings)}}, true);
}

Outcome<Map> Client::Revoke(std::int64_t deviceId) const {
  return call("POST", path::revokeDevice(deviceId), std::nullopt, true);
}

// The answer's content is dropped; an empty result means the backend accepted the report.
std::optional<Failure> Client::Report(const std::string& message, const std::string& details) const {
  Map body{{"message", message}, {"details", details}, {"version", settings_.version}, {"lang", language()}};
  return call("POST", path::kReport, body, true).failure;
}

// Sent without the token, so it works when signed out.
Outcome<Map> Client::Update() const { return call("GET", path::version(settings_.version), std::nullopt, false); }

}  // namespace api
