#include "killswitch/firewall_tool.hpp"

#include "killswitch/nft_firewall.hpp"

namespace killswitch {

std::unique_ptr<FirewallTool> systemFirewallTool() {
  // Like netsh from the system folder on Windows: the service never lets PATH
  // choose what it runs as root.
  return std::make_unique<NftFirewall>([](const std::vector<std::string>& args, std::string_view input) {
    auto nft = platform::systemToolPath("nft");
    if (!nft) return ToolRun{};
    return toolRun(platform::runProcess(*nft, args, input));
  });
}

}  // namespace killswitch
