#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/error.hpp"
#include "base/error.hpp"
#include "session/gate.hpp"
#include "store/profile.hpp"

// The one answer every page binding gives: {"data":...}, or {"error":"..."}
// with "signedOut":true after the backend refused the sign-in. Members are
// written in sorted order at every level, so the page and the tests see one
// form.
namespace bridge {

using Json = nlohmann::json;

// What an operation ends with: a value for the page (null when it has none),
// or why it failed.
class Answer {
 public:
  static Answer value(Json data) { return Answer(std::move(data)); }
  static Answer fail(api::Failure failure) { return Answer(std::move(failure)); }
  static Answer fail(base::Error error) { return Answer(api::Failure(std::move(error))); }

  bool ok() const { return !failure_.has_value(); }
  Json& data() { return data_; }
  const Json& data() const { return data_; }
  const api::Failure& failure() const { return *failure_; }

 private:
  explicit Answer(Json data) : data_(std::move(data)) {}
  explicit Answer(api::Failure failure) : failure_(std::move(failure)) {}
  // Left null on failure: a failure never carries a value to the page.
  Json data_;
  std::optional<api::Failure> failure_;
};

// Where a backend 401 signs the user out: the stored sign-in is cleared and
// the session moves on, so that calls made for the old identity are dropped.
struct Session {
  store::Profile& profile;
  session::Gate& gate;
};

// "phrase: underlying", keeping the backend's code, so that a refused sign-in
// still signs the user out however deep it was wrapped.
api::Failure wrap(const api::Failure& failure, std::string_view phrase);

std::string reply(const Json& data);
// A failure of our own side; it never signs anyone out.
std::string reply(const base::Error& error);
std::string reply(const api::Failure& failure, Session session);
std::string reply(const Answer& answer, Session session);

}  // namespace bridge
