#include "platform/system_lang.hpp"

#include <string_view>

namespace platform {
namespace {

// "ru_RU.UTF-8@euro" → "ru-RU"; empty for a value that names no language.
std::string langOf(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return {};
  std::string lang;
  for (char c : value) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_' || c == '-') {
      lang += '-';
    } else if (letterOrDigit) {
      lang += c;
    } else {
      return {};
    }
  }
  return lang;
}

}  // namespace

std::string langFromLocale(const std::optional<std::string>& lcAll, const std::optional<std::string>& lcMessages,
                           const std::optional<std::string>& lang) {
  for (const auto* var : {&lcAll, &lcMessages, &lang}) {
    if (!*var) continue;
    auto found = langOf(**var);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace platform
