#include "core/net/network_watch.hpp"

namespace core {
namespace {

// Windows tells of a changed way out through the IP helper's notifications,
// which come with its adapter; until then the watchdog's probes are what
// notices a dead way out.
class NoWatch final : public NetworkWatch {
 public:
  void stop() override {}
};

}  // namespace

base::Result<std::unique_ptr<NetworkWatch>> watchNetwork(boost::asio::io_context&, std::function<void()>) {
  return std::unique_ptr<NetworkWatch>(std::make_unique<NoWatch>());
}

}  // namespace core
