#include "killswitch/firewall_tool.hpp"

namespace killswitch {
namespace {

class Netsh final : public FirewallTool {
 public:
  ToolRun run(const std::vector<std::string>& args) override {
    auto path = platform::systemToolPath("netsh.exe");
    if (!path) return {};
    ToolRun r = toolRun(platform::runProcess(*path, args));
    r.output = platform::consoleText(r.output);
    return r;
  }
};

}  // namespace

std::unique_ptr<FirewallTool> systemFirewallTool() { return std::make_unique<Netsh>(); }

}  // namespace killswitch
