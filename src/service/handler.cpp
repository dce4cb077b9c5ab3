#include "service/handler.hpp"

#include "common/json_parse.hpp"
#include "corecfg/endpoints.hpp"
#include "corecfg/mode.hpp"

namespace service {
namespace {

base::Result<nlohmann::json> decodeNode(const std::string& text) {
  try {
    auto node = jsonf::parse(text);
    if (!node.is_object()) return base::Error("нода не разобрана: не объект JSON");
    return node;
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("нода не разобрана: ") + e.what());
  }
}

}  // namespace

const handler::Entry handler::kCommands[] = {
    {"status", &handler::status},     {"connect", &handler::connect}, {"disconnect", &handler::disconnect},
    {"settings", &handler::settings}, {"journal", &handler::journal}, {"version", &handler::version},
};

proto::Reply handler::handle(const proto::Command& command) {
  for (const auto& entry : kCommands) {
    if (command.Kind == entry.kind) return (this->*entry.run)(command);
  }
  return proto::Reply{.OK = false, .Error = "неизвестная команда " + command.Kind};
}

proto::Reply handler::status(const proto::Command&) { return proto::Reply{.OK = true, .Status = manager.Status()}; }

proto::Reply handler::connect(const proto::Command& command) {
  auto node = decodeNode(command.Node);
  if (!node) return proto::Reply{.OK = false, .Error = node.error().text()};
  auto err = manager.Connect(*node, command.UUID, command.Mux, corecfg::toMode(command.Mode), command.Sites);
  if (err) return proto::Reply{.OK = false, .Error = err->text(), .Status = manager.Status()};
  files_.saveResume(command);
  applyKillSwitch();
  return proto::Reply{.OK = true, .Status = manager.Status()};
}

proto::Reply handler::disconnect(const proto::Command&) {
  files_.clearResume();
  manager.Disconnect();
  disableKillSwitch();
  return proto::Reply{.OK = true, .Status = manager.Status()};
}

proto::Reply handler::settings(const proto::Command& command) {
  if (command.KillSwitch) {
    bool on = *command.KillSwitch;
    files_.saveSettings(on);
    manager.SetSwitches(on, false);
    if (on) {
      applyKillSwitch();
    } else {
      disableKillSwitch();
    }
  }
  return proto::Reply{.OK = true, .Status = manager.Status()};
}

proto::Reply handler::journal(const proto::Command&) { return proto::Reply{.OK = true, .Journal = journal_.Read()}; }

proto::Reply handler::version(const proto::Command&) { return proto::Reply{.OK = true, .Version = version_}; }

void handler::applyKillSwitch() {
  std::lock_guard lock(switchMu_);
  if (switchClosed_) return;
  if (!files_.loadSettings()) return;
  if (manager.Status().Phase != proto::kPhaseOn) return;
  if (manager.Mode() != corecfg::kModeTunnel) return;
  auto path = selfPath_();
  if (!path) {
    journal_.add(journal::kFail, "не нашёл путь к себе: " + path.error().text());
    return;
  }
  if (auto err = killSwitch_.Enable(*path, {std::string(corecfg::kAdapterIPv4), std::string(corecfg::kAdapterIPv6)}))
    journal_.add(journal::kFail, "защита от утечки не включилась: " + err->text());
}

void handler::Execute(platform::SvcControls& controls, const platform::SvcReport& report) {
  report({platform::SvcState::StartPending, false});
  platform::SvcStatus current{platform::SvcState::Running, true};
  report(current);
  for (;;) {
    switch (controls.next()) {
      case platform::SvcControl::Interrogate: report(current); break;
      case platform::SvcControl::Stop:
      case platform::SvcControl::Shutdown:
        report({platform::SvcState::StopPending, false});
        shutdown();
        return;
      case platform::SvcControl::Other: break;
    }
  }
}

void handler::disableKillSwitch() {
  std::lock_guard lock(switchMu_);
  if (!switchClosed_) killSwitch_.Disable();
}

void handler::shutdown() {
  journal_.add(journal::kInfo, "служба останавливается");
  stop.raise();
  // Cuts short an attempt under way and refuses later ones, from the pipe and
  // from the resume loop alike, so nothing brings the tunnel back up.
  manager.Close();
  // The last firewall change of this process: an Enable already under way
  // finishes first, and none starts afterwards.
  std::lock_guard lock(switchMu_);
  switchClosed_ = true;
  killSwitch_.Disable();
}

}  // namespace service
