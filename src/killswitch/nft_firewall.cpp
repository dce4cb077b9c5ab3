#include "killswitch/nft_firewall.hpp"

#include "killswitch/nft_translate.hpp"

namespace killswitch {

ToolRun NftFirewall::run(const std::vector<std::string>& args) {
  // A failed listing means there is no table of ours; were nft itself broken,
  // applying the change below reports it.
  std::optional<nft::Table> table;
  ToolRun listing = nft_(nft::listArgs(), {});
  if (listing.ok) {
    auto parsed = nft::parseListing(listing.output);
    if (!parsed) return {false, parsed.error().text()};
    table = std::move(*parsed);
  }
  nft::Step step = nft::translate(args, table);
  if (!step.script.empty()) {
    ToolRun applied = nft_(nft::applyArgs(), step.script);
    if (!applied.ok) return applied;
  }
  return step.answer;
}

}  // namespace killswitch
