#include "bridge/reply.hpp"

namespace bridge {
namespace {

// Texts from the system or the service may carry broken UTF-8; the envelope
// must still be written.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string errorEnvelope(const std::string& text, bool signedOut) {
  Json j = Json::object();
  j["error"] = text;
  if (signedOut) j["signedOut"] = true;
  return dump(j);
}

}  // namespace

api::Failure wrap(const api::Failure& failure, std::string_view phrase) {
  if (const api::Error* backend = api::backendError(failure)) {
    std::string text(phrase);
    text += ": ";
    text += backend->Message;
    return api::Error{backend->Code, std::move(text)};
  }
  return std::get<base::Error>(failure).wrap(phrase);
}

std::string reply(const Json& data) {
  Json j = Json::object();
  j["data"] = data;
  return dump(j);
}

std::string reply(const base::Error& error) { return errorEnvelope(error.text(), false); }

std::string reply(const api::Failure& failure, Session session) {
  const api::Error* backend = api::backendError(failure);
  bool signedOut = backend != nullptr && backend->Code == 401;
  if (signedOut) {
    session.profile.Clear();
    session.gate.Advance();
  }
  return errorEnvelope(api::failureText(failure), signedOut);
}

std::string reply(const Answer& answer, Session session) {
  return answer.ok() ? reply(answer.data()) : reply(answer.failure(), session);
}

}  // namespace bridge
