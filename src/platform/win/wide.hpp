#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

// Windows speaks UTF-16; the rest of the program speaks UTF-8.
namespace platform::win {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's own message for an error code, with the code appended.
std::string errorText(DWORD code);
base::Error lastError(const std::string& what);
base::Error codeError(const std::string& what, DWORD code);

// Owns a kernel handle; closes it on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win
