#pragma once

#include <string>

#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "journal/journal.hpp"
#include "platform/service_host.hpp"
#include "tunnel/manager.hpp"

namespace service {

// What the pipe server and the system's service manager talk to. It holds no
// lock of its own: commands may run on several connections at once, and the
// tunnel manager serialises whatever needs it.
class handler {
 public:
  handler(journal::Journal& journal, std::string version) : journal_(journal), version_(std::move(version)) {}

  proto::Reply handle(const proto::Command& command);

  // The service's life under the system's service manager: report start and
  // running, answer interrogation, and on stop or shutdown run the shutdown
  // steps before returning.
  void Execute(platform::SvcControls& controls, const platform::SvcReport& report);
  void shutdown();

  tunnel::Manager manager;
  common::StopSignal stop;

 private:
  proto::Reply status(const proto::Command&);
  proto::Reply journal(const proto::Command&);
  proto::Reply version(const proto::Command&);

  struct Entry {
    const char* kind;
    proto::Reply (handler::*run)(const proto::Command&);
  };
  static const Entry kCommands[];

  journal::Journal& journal_;
  std::string version_;
};

}  // namespace service
