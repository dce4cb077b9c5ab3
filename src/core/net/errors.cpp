/*
 * Defines the error category of the core's own failures, with a text for each kind; it is a single
 * static object because codes are equal only when their categories are.
 */
#include "core/net/errors.hpp"

namespace core {

namespace {

class CoreCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "veltovpn.core"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::protocol:
        return "нарушение протокола";
      case Errc::badTarget:
        return "адрес назначения не выражается в протоколе";
    }
    return "ошибка ядра";
  }
};

}  // namespace

const boost::system::error_category& coreCategory() {
  static const CoreCategory category;
  return category;
}

}  // namespace core
