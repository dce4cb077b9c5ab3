#include <cstdio>

#include "common/data_dir.hpp"
#include "common/diag.hpp"
#include "journal/journal.hpp"
#include "platform/system.hpp"
#include "service/actions.hpp"
#include "service/run_service.hpp"

#ifndef VELTOVPN_VERSION
#error "VELTOVPN_VERSION is set by the build"
#endif

int main(int argc, char** argv) {
  platform::prepareProcess();
  auto parsed = service::parseAction(platform::commandLine(argc, argv));

  const auto folder = datadir::dataDir();
  diag::Log log;
  log.Init("служба", folder);
  journal::Journal journal(log);

  switch (parsed.action) {
    case service::Action::Run:
    case service::Action::Debug:
      journal.Init(folder);
      return service::runService(parsed.action == service::Action::Debug, log, journal, VELTOVPN_VERSION);
    case service::Action::Install:
    case service::Action::Uninstall:
      std::fputs("установка и удаление службы ещё не собраны в эту версию\n", stderr);
      return 1;
    case service::Action::Unknown:
      break;
  }
  std::fputs(service::unknownActionMessage(parsed.word).c_str(), stderr);
  return 2;
}
