#include "service/run_service.hpp"

#include <iostream>
#include <thread>

#include "common/data_dir.hpp"
#include "core/tun/leftovers.hpp"
#include "ipc/server.hpp"
#include "killswitch/firewall_tool.hpp"
#include "platform/local_channel.hpp"
#include "platform/service_control.hpp"
#include "platform/service_host.hpp"
#include "platform/system.hpp"
#include "service/handler.hpp"
#include "service/proxy_core.hpp"
#include "service/resume.hpp"
#include "tunnel/system_deps.hpp"

namespace service {

int runService(bool debugging, journal::Journal& journal, const std::string& version) {
  StateFiles files(datadir::dataDir());
  bool killSwitchOn = files.loadSettings();

  ProxyCore core(std::cerr);
  auto firewall = killswitch::systemFirewallTool();
  killswitch::KillSwitch killSwitch(*firewall, journal);
  handler h(tunnel::systemDeps(core, journal), killSwitch, files, version, platform::selfPath);
  h.manager.SetSwitches(killSwitchOn, false);

  if (auto err = killSwitch.Cleanup())
    journal.add(journal::kFail, "не снял запрет защиты от утечки при запуске: " + err->text());
  // Routes of an adapter whose service was killed would send the system's
  // traffic into a device that is gone.
  if (auto err = core::tun::removeLeftovers()) journal.add(journal::kFail, err->text());

  // The server lives on its own thread, so that once Serve returns its
  // connections are interrupted and closed with it, and the pipe name is free.
  std::thread pipe([&] {
    ipc::Server server(journal);
    auto err = server.Serve(
        platform::controlChannelName(), [&h](const proto::Command& c) { return h.handle(c); }, h.stop);
    if (err) journal.add(journal::kFail, "канал связи закрылся: " + err->text());
  });
  journal.add(journal::kInfo, "служба запущена, версия " + version);
  std::thread resumer([&] { resume(h, files, journal, common::systemClock(), platform::uptime); });

  if (debugging) platform::waitUntilKilled();

  // Both tasks end before the system hears that the service stopped: a copy
  // started right after then finds the pipe name free, and nothing of this
  // one is still at work while the system counts it gone.
  auto finish = [&] {
    pipe.join();
    resumer.join();
  };
  auto err =
      platform::runServiceDispatcher(std::string(platform::kServiceName),
                                     [&h, &finish](platform::SvcControls& controls, const platform::SvcReport& report) {
                                       h.Execute(controls, report);
                                       finish();
                                     });
  if (err) {
    journal.add(journal::kFail, "служба не запустилась: " + err->text());
    h.stop.raise();
    finish();
  }
  return err ? 1 : 0;
}

}  // namespace service
