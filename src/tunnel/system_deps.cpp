#include "tunnel/system_deps.hpp"

#include "corecfg/build.hpp"
#include "corecfg/endpoints.hpp"
#include "platform/net.hpp"

namespace tunnel {

Deps systemDeps(Core& core, journal::Journal& journal) {
  const std::string checkUrl = corecfg::checkURL();
  const std::string statsUrl = "http://" + std::string(corecfg::kMetricsHost) + "/debug/vars";
  return Deps{
      .core = core,
      .journal = journal,
      .clock = common::systemClock(),
      .build =
          [](const BuildRequest& r) {
            return corecfg::Build(r.node, r.profile, r.uuid, r.mode, r.checkPort, r.checkUser, r.checkPass,
                                  r.proxyPort, r.mux, r.sites, r.adapterName, r.dnsViaTunnel);
          },
      .health = [checkUrl](const CheckEntry& entry, int requests,
                           std::chrono::milliseconds limit) { return health(entry, checkUrl, requests, limit); },
      .readStats = [statsUrl](const CheckEntry& entry, const std::string& tag) -> std::optional<Counters> {
        auto answer = proxyGet(entry, statsUrl, std::chrono::seconds(1));
        if (!answer) return std::nullopt;
        return parseStats(answer->body, tag);
      },
      .freePort = freePort,
      .resolve = platform::resolveHost,
  };
}

}  // namespace tunnel
