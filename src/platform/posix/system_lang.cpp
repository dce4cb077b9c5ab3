#include "platform/system_lang.hpp"

#include "platform/system.hpp"

namespace platform {

std::string systemLang() { return langFromLocale(getEnv("LC_ALL"), getEnv("LC_MESSAGES"), getEnv("LANG")); }

}  // namespace platform
