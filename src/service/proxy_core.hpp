#pragma once

#include <mutex>
#include <ostream>

#include "tunnel/core.hpp"

namespace service {

// The in-process proxy core behind the tunnel manager's view of a core. On
// Linux its outbound sockets carry the mark that the kill switch lets through.
// Its warnings name the places the user visits ("соединение с host:port не
// установлено"), so they never go into the diagnostic log, which every local
// user may read: they go to the debug output alone, the console of the debug
// action, the system journal under systemd, nowhere for a Windows service.
class ProxyCore final : public tunnel::Core {
 public:
  explicit ProxyCore(std::ostream& debug) : debug_(debug) {}

  base::Result<std::shared_ptr<const tunnel::CoreConfig>> load(const std::string& text,
                                                               const std::string& format) override;
  base::Result<std::unique_ptr<tunnel::CoreInstance>> create(const tunnel::CoreConfig& config) override;

 private:
  // A closing instance and the next one may both still be warning.
  std::mutex mu_;
  std::ostream& debug_;
};

}  // namespace service
