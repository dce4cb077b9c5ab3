#include "service/run_service.hpp"

#include <thread>

#include "ipc/server.hpp"
#include "platform/local_channel.hpp"
#include "platform/service_host.hpp"
#include "platform/system.hpp"
#include "service/handler.hpp"

namespace service {

int runService(bool debugging, journal::Journal& journal, const std::string& version) {
  handler h(journal, version);
  ipc::Server server(journal);
  std::thread pipe([&] {
    auto err = server.Serve(
        platform::controlChannelName(), [&h](const proto::Command& c) { return h.handle(c); }, h.stop);
    if (err) journal.add(journal::kFail, "канал связи закрылся: " + err->text());
  });
  journal.add(journal::kInfo, "служба запущена, версия " + version);

  if (debugging) platform::waitUntilKilled();

  auto err = platform::runServiceDispatcher(
      kServiceName, [&h](platform::SvcControls& controls, const platform::SvcReport& report) {
        h.Execute(controls, report);
      });
  if (err) {
    journal.add(journal::kFail, "служба не запустилась: " + err->text());
    h.stop.raise();
    pipe.join();
    return 1;
  }
  pipe.join();
  return 0;
}

}  // namespace service
