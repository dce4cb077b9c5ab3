#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "killswitch/firewall_tool.hpp"

namespace killswitch {

// The firewall tool on Linux: each netsh argument list is applied to our
// nftables table (see nft_translate.hpp). `nft` runs the nft program with the
// arguments and the text for its standard input.
class NftFirewall final : public FirewallTool {
 public:
  using RunNft = std::function<ToolRun(const std::vector<std::string>& args, std::string_view input)>;
  explicit NftFirewall(RunNft nft) : nft_(std::move(nft)) {}

  ToolRun run(const std::vector<std::string>& args) override;

 private:
  RunNft nft_;
};

}  // namespace killswitch
