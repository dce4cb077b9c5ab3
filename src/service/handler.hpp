#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "journal/journal.hpp"
#include "killswitch/killswitch.hpp"
#include "platform/service_host.hpp"
#include "service/state_files.hpp"
#include "tunnel/manager.hpp"

namespace service {

// What the pipe server and the system's service manager talk to. Commands may
// run on several connections at once; the tunnel manager serialises tunnel
// work, and one lock here serialises the kill switch's firewall changes.
class handler {
 public:
  handler(tunnel::Deps deps, killswitch::KillSwitch& killSwitch, StateFiles files, std::string version,
          std::function<base::Result<std::string>()> selfPath)
      : manager(deps),
        journal_(deps.journal),
        killSwitch_(killSwitch),
        files_(std::move(files)),
        version_(std::move(version)),
        selfPath_(std::move(selfPath)) {}

  proto::Reply handle(const proto::Command& command);

  // The service's life under the system's service manager: report start and
  // running, answer interrogation, and on stop or shutdown run the shutdown
  // steps before returning.
  void Execute(platform::SvcControls& controls, const platform::SvcReport& report);
  void shutdown();
  // Turns the kill switch on when the setting asks for it and a tunnel-mode
  // tunnel is up; never turns it off.
  void applyKillSwitch();
  void disableKillSwitch();

  tunnel::Manager manager;
  common::StopSignal stop;

 private:
  proto::Reply status(const proto::Command&);
  proto::Reply connect(const proto::Command&);
  proto::Reply disconnect(const proto::Command&);
  proto::Reply settings(const proto::Command&);
  proto::Reply journal(const proto::Command&);
  proto::Reply version(const proto::Command&);

  struct Entry {
    const char* kind;
    proto::Reply (handler::*run)(const proto::Command&);
  };
  static const Entry kCommands[];

  journal::Journal& journal_;
  killswitch::KillSwitch& killSwitch_;
  StateFiles files_;
  std::string version_;
  std::function<base::Result<std::string>()> selfPath_;
  // Firewall changes run one at a time, and none after the shutdown's Disable:
  // a connect finishing during a stop must not block all traffic for good.
  std::mutex switchMu_;
  bool switchClosed_ = false;
};

}  // namespace service
