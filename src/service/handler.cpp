#include "service/handler.hpp"

namespace service {

const handler::Entry handler::kCommands[] = {
    {"status", &handler::status},
    {"journal", &handler::journal},
    {"version", &handler::version},
};

proto::Reply handler::handle(const proto::Command& command) {
  for (const auto& entry : kCommands) {
    if (command.Kind == entry.kind) return (this->*entry.run)(command);
  }
  return proto::Reply{.OK = false, .Error = "неизвестная команда " + command.Kind};
}

proto::Reply handler::status(const proto::Command&) { return proto::Reply{.OK = true, .Status = manager.Status()}; }

proto::Reply handler::journal(const proto::Command&) { return proto::Reply{.OK = true, .Journal = journal_.Read()}; }

proto::Reply handler::version(const proto::Command&) { return proto::Reply{.OK = true, .Version = version_}; }

void handler::Execute(platform::SvcControls& controls, const platform::SvcReport& report) {
  report({platform::SvcState::StartPending, false});
  platform::SvcStatus current{platform::SvcState::Running, true};
  report(current);
  for (;;) {
    switch (controls.next()) {
      case platform::SvcControl::Interrogate:
        report(current);
        break;
      case platform::SvcControl::Stop:
      case platform::SvcControl::Shutdown:
        report({platform::SvcState::StopPending, false});
        shutdown();
        return;
      case platform::SvcControl::Other:
        break;
    }
  }
}

void handler::shutdown() {
  journal_.add(journal::kInfo, "служба останавливается");
  stop.raise();
}

}  // namespace service
