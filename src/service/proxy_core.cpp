#include "service/proxy_core.hpp"

#include "core/config/load.hpp"
#include "core/instance.hpp"
#include "killswitch/socket_mark.hpp"

namespace service {

namespace {

struct LoadedConfig final : tunnel::CoreConfig {
  explicit LoadedConfig(core::config::Config c) : config(std::move(c)) {}
  core::config::Config config;
};

class RunningCore final : public tunnel::CoreInstance {
 public:
  explicit RunningCore(std::unique_ptr<core::Instance> instance) : instance_(std::move(instance)) {}
  base::MaybeError start() override { return instance_->start(); }
  void close() override { instance_->close(); }

 private:
  std::unique_ptr<core::Instance> instance_;
};

}  // namespace

base::Result<std::shared_ptr<const tunnel::CoreConfig>> ProxyCore::load(const std::string& text,
                                                                        const std::string& format) {
  auto config = core::config::Load(text, format);
  if (!config) return config.error();
  return std::shared_ptr<const tunnel::CoreConfig>(std::make_shared<LoadedConfig>(std::move(*config)));
}

base::Result<std::unique_ptr<tunnel::CoreInstance>> ProxyCore::create(const tunnel::CoreConfig& config) {
  const auto& loaded = static_cast<const LoadedConfig&>(config);
  core::Options options;
  options.warn = [this](std::string_view message) {
    std::lock_guard lock(mu_);
    debug_ << "ядро: " << message << std::endl;
  };
  options.socketMark = killswitch::kServiceSocketMark;
  options.watchNetwork = true;
  auto instance = core::Instance::create(loaded.config, std::move(options));
  if (!instance) return instance.error();
  return std::unique_ptr<tunnel::CoreInstance>(std::make_unique<RunningCore>(std::move(*instance)));
}

}  // namespace service
