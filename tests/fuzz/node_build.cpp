// A node description as the service takes it from a connect command, turned
// into the core's configuration document for each of its profiles in every
// mode, and that document handed to the core's loader. The input may also
// carry the user's site list as a "sites" member, so one document drives
// every argument that comes from outside.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "common/json_fields.hpp"
#include "common/json_parse.hpp"
#include "core/config/load.hpp"
#include "corecfg/build.hpp"
#include "corecfg/node.hpp"

namespace {

// Profiles beyond these add no new paths, only time.
constexpr std::size_t kMaxProfiles = 4;
constexpr std::string_view kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr std::array<std::string_view, 3> kModes = {"tunnel", "proxy", "sites"};

void build(const corecfg::Map& node, const corecfg::Map& profile, const std::vector<std::string>& sites) {
  bool portOk = corecfg::readPort(node).ok();
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    // Switches alternate between modes, so each shows up both ways.
    bool odd = i % 2 == 1;
    auto document = corecfg::Build(node, profile, kUuid, corecfg::toMode(kModes[i]), 10801, "check", "secret", 10802,
                                   odd, sites, "", !odd);
    // Every string here came out of a JSON parser, so only the port can fail.
    fuzz::check(document.ok() == portOk, "a node with a valid port always builds");
    if (!document) continue;
    auto parsed = jsonf::parse(*document, false);
    fuzz::check(parsed.is_object(), "the document is a JSON object");
    // Whatever Build wrote, the loader must take or refuse it without harm.
    core::config::Load(*document, "json");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  corecfg::Map node = jsonf::parse(text, false);
  if (!node.is_object()) return 0;

  std::vector<std::string> sites;
  jsonf::read(node, "sites", sites);
  std::size_t built = 0;
  for (const corecfg::Map& profile : corecfg::readProfiles(node)) {
    if (!profile.is_object()) continue;
    if (built++ == kMaxProfiles) break;
    build(node, profile, sites);
  }
  return 0;
}
