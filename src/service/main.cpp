#include <cstdio>
#include <iostream>
#include <thread>

#include "common/data_dir.hpp"
#include "common/diag.hpp"
#include "journal/journal.hpp"
#include "killswitch/killswitch.hpp"
#include "platform/new_file.hpp"
#include "platform/service_control.hpp"
#include "platform/system.hpp"
#include "service/actions.hpp"
#include "service/install.hpp"
#include "service/run_service.hpp"

#ifndef VELTOVPN_VERSION
#error "VELTOVPN_VERSION is set by the build"
#endif

namespace {

// The install actions' result as the exit code, the error's text on standard error.
int exitCode(const base::MaybeError& err) {
  if (!err) return 0;
  std::cerr << err->text() << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  const auto args = platform::commandLine(argc, argv);
  auto parsed = service::parseAction(args);

  const auto folder = datadir::dataDir();
  const bool serving = parsed.action == service::Action::Run || parsed.action == service::Action::Debug;
  // Before anything in the folder is opened: nothing a user planted there
  // beforehand may be written into or followed.
  const base::MaybeError unsecured = serving ? platform::secureDataFolder(folder) : std::nullopt;
  diag::Log log;
  log.Init("служба", folder);
  journal::Journal journal(log);

  switch (parsed.action) {
    case service::Action::Run:
    case service::Action::Debug:
      journal.Init(folder);
      if (unsecured) journal.add(journal::kFail, "папка данных не защищена: " + unsecured->text());
      return service::runService(parsed.action == service::Action::Debug, journal, VELTOVPN_VERSION);
    case service::Action::Install:
    case service::Action::Uninstall: {
      auto disableKillSwitch = [&journal] {
        auto firewall = killswitch::systemFirewallTool();
        return killswitch::KillSwitch(*firewall, journal).Disable();
      };
      service::InstallEnv env{platform::systemServiceControl(),
                              platform::selfPath,
                              std::cout,
                              std::cerr,
                              log,
                              platform::localNow,
                              folder,
                              disableKillSwitch,
                              {platform::uptime, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }}};
      return exitCode(parsed.action == service::Action::Install ? service::install(env)
                                                                : service::uninstall(env, args));
    }
    case service::Action::Unknown: break;
  }
  std::fputs(service::unknownActionMessage(parsed.word).c_str(), stderr);
  return 2;
}
