#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's display language in the form "ru-RU", or empty text when the
// system does not say. Windows: the preferred UI languages, else the user's
// default locale. Linux: LC_ALL, LC_MESSAGES, LANG.
std::string systemLang();

// The language of the first of the locale variables that names one, in the
// order the C library reads them: "ru_RU.UTF-8@euro" gives "ru-RU". Unset,
// empty, "C" and "POSIX" name none, and so does anything that is not made of
// letters, digits and "_"/"-" before its code set, so odd values never reach
// the page.
std::string langFromLocale(const std::optional<std::string>& lcAll, const std::optional<std::string>& lcMessages,
                           const std::optional<std::string>& lang);

}  // namespace platform
