#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace api {

// The backend answered with a status outside 200–299. The page shows Message
// as it stands (the backend wrote it in the user's language), and a Code of
// 401 signs the user out.
struct Error {
  int Code = 0;
  std::string Message;

  const std::string& text() const { return Message; }
};

// Why a request failed: the backend's Error, or a plain error of our own side
// (the connection, an encoding, a session that changed meanwhile), which
// never signs anyone out.
using Failure = std::variant<Error, base::Error>;

inline const std::string& failureText(const Failure& f) {
  return std::visit([](const auto& e) -> const std::string& { return e.text(); }, f);
}

// The backend's Error inside a failure, or nullptr for a plain error.
inline const Error* backendError(const Failure& f) { return std::get_if<Error>(&f); }

// What a request yields. On success only `value`; for an HTTP error status
// both the decoded answer and the Error; for anything else only the failure.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<Failure> failure;

  bool ok() const { return !failure.has_value(); }
};

}  // namespace api
