#pragma once

#include "common/diag.hpp"
#include "tunnel/core.hpp"

namespace service {

// The in-process proxy core behind the tunnel manager's view of a core. Its
// warnings go to the diagnostic log; on Linux its outbound sockets carry the
// mark that the kill switch lets through.
class ProxyCore final : public tunnel::Core {
 public:
  explicit ProxyCore(diag::Log& log) : log_(log) {}

  base::Result<std::shared_ptr<const tunnel::CoreConfig>> load(const std::string& text,
                                                               const std::string& format) override;
  base::Result<std::unique_ptr<tunnel::CoreInstance>> create(const tunnel::CoreConfig& config) override;

 private:
  diag::Log& log_;
};

}  // namespace service
