#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// Errors travel as values carrying the text a person reads. Wrapping puts the
// caller's phrase in front: "phrase: underlying".
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  Error wrap(std::string_view phrase) const {
    std::string wrapped(phrase);
    wrapped += ": ";
    wrapped += text_;
    return Error(std::move(wrapped));
  }

 private:
  std::string text_;
};

// "error or none", the result of an operation that yields nothing else.
using MaybeError = std::optional<Error>;

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
