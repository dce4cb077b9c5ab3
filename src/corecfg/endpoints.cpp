#include "corecfg/endpoints.hpp"

#include "platform/system.hpp"

namespace corecfg {

std::string checkURL() {
  auto value = platform::getEnv(kCheckURLVariable);
  if (value && !value->empty()) return *value;
  return std::string(kDefaultCheckURL);
}

}  // namespace corecfg
