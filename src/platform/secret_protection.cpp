#include "platform/secret_protection.hpp"

#include "platform/secret_seal.hpp"

namespace platform {
namespace {
constexpr const char* kEmpty = "недопустимый аргумент: пустые данные";
}  // namespace

base::Result<std::string> protectForUser(std::string_view data) {
  if (data.empty()) return base::Error(kEmpty);
  return sealForUser(data);
}

base::Result<std::string> unprotectForUser(std::string_view sealed) {
  if (sealed.empty()) return base::Error(kEmpty);
  return openForUser(sealed);
}

}  // namespace platform
