#include "platform/message_box.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace platform {

void showError(std::string_view caption, std::string_view text) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace platform
