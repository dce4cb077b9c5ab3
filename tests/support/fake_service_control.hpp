#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line_quote.hpp"
#include "platform/service_control.hpp"

namespace testing_support {

// A service manager in memory holding at most one service. The test sets up
// the system in the public fields; every call is recorded as a short text, so
// that a test compares what was asked, in order.
class FakeServiceControl final : public platform::ServiceControl {
 public:
  // The system.
  bool reachable = true;   // false: no connection at all
  bool privileged = true;  // false: full access to the manager is refused
  bool installed = false;
  std::string commandLine;  // as the manager holds it
  bool configUnreadable = false;
  platform::ServiceState state = platform::ServiceState::Stopped;
  bool statusFails = false;
  // After a stop the service reports "stopping" for this many status queries,
  // then "stopped"; a service that ignores the stop never gets there.
  int stopQueries = 0;
  bool ignoresStop = false;
  std::optional<base::Error> createError, setCommandError, descriptionError, removeError;
  std::optional<platform::AccessError> accessError;
  std::optional<platform::ControlError> startError, stopError, elevateError;

  // What happened.
  std::vector<std::string> calls;
  std::optional<platform::ServiceConfig> created;
  std::string description;
  std::string accessList;

  base::Result<std::unique_ptr<platform::ServiceManager>> connect(platform::ManagerAccess access) override {
    calls.push_back(access == platform::ManagerAccess::Full ? "connect full" : "connect");
    if (!reachable || (access == platform::ManagerAccess::Full && !privileged))
      return base::Error("Отказано в доступе (5)");
    return std::unique_ptr<platform::ServiceManager>(std::make_unique<Manager>(*this));
  }

  platform::MaybeControlError runElevated(const std::string& program, const std::vector<std::string>& args) override {
    std::string call = "elevate " + program;
    for (const auto& a : args) call += " " + a;
    calls.push_back(call);
    return elevateError;
  }

 private:
  bool stopping_ = false;

  class Svc final : public platform::Service {
   public:
    explicit Svc(FakeServiceControl& f) : f_(f) {}

    base::Result<std::string> commandLine() override {
      f_.calls.push_back("read config");
      if (f_.configUnreadable) return base::Error("Конфигурация не читается (1)");
      return f_.commandLine;
    }
    base::MaybeError setCommand(const platform::ServiceCommand& command) override {
      f_.calls.push_back("set command " + text(command));
      if (f_.setCommandError) return f_.setCommandError;
      f_.commandLine = text(command);
      return std::nullopt;
    }
    base::MaybeError setDescription(std::string_view text) override {
      f_.calls.push_back("set description");
      if (f_.descriptionError) return f_.descriptionError;
      f_.description = std::string(text);
      return std::nullopt;
    }
    std::optional<platform::AccessError> setAccessList(std::string_view sddl) override {
      f_.calls.push_back("access list");
      f_.accessList = std::string(sddl);
      return f_.accessError;
    }
    base::Result<platform::ServiceState> state() override {
      f_.calls.push_back("state");
      if (f_.statusFails) return base::Error("Состояние не узнать (2)");
      if (f_.stopping_ && !f_.ignoresStop && f_.stopQueries-- <= 0) {
        f_.stopping_ = false;
        f_.state = platform::ServiceState::Stopped;
      }
      return f_.state;
    }
    // Refused the way the Windows manager refuses them.
    platform::MaybeControlError start() override {
      f_.calls.push_back("start");
      if (f_.startError) return f_.startError;
      if (f_.state != platform::ServiceState::Stopped)
        return platform::ControlError{platform::ControlFault::AlreadyRunning,
                                      base::Error("Одна копия службы уже запущена (1056)")};
      f_.state = platform::ServiceState::Running;
      return std::nullopt;
    }
    platform::MaybeControlError stop() override {
      f_.calls.push_back("stop");
      if (f_.stopError) return f_.stopError;
      if (f_.state == platform::ServiceState::Stopped)
        return platform::ControlError{platform::ControlFault::NotActive, base::Error("Служба не запущена (1062)")};
      f_.state = platform::ServiceState::Other;
      f_.stopping_ = true;
      return std::nullopt;
    }
    base::MaybeError remove() override {
      f_.calls.push_back("remove");
      if (f_.removeError) return f_.removeError;
      f_.installed = false;
      return std::nullopt;
    }

   private:
    FakeServiceControl& f_;
  };

  class Manager final : public platform::ServiceManager {
   public:
    explicit Manager(FakeServiceControl& f) : f_(f) {}

    base::Result<std::unique_ptr<platform::Service>> open(std::string_view name,
                                                          platform::ServiceAccess access) override {
      f_.calls.push_back("open " + std::string(name) + " " + rights(access));
      if (!f_.installed || name != platform::kServiceName) return base::Error("Указанная служба не установлена (1060)");
      return std::unique_ptr<platform::Service>(std::make_unique<Svc>(f_));
    }
    base::Result<std::unique_ptr<platform::Service>> create(const platform::ServiceConfig& config) override {
      f_.calls.push_back("create " + config.name + " " + text(config.command));
      if (f_.createError) return *f_.createError;
      f_.created = config;
      f_.installed = true;
      f_.commandLine = text(config.command);
      f_.state = platform::ServiceState::Stopped;
      return std::unique_ptr<platform::Service>(std::make_unique<Svc>(f_));
    }

   private:
    static std::string rights(platform::ServiceAccess access) {
      switch (access) {
        case platform::ServiceAccess::Full: return "full";
        case platform::ServiceAccess::QueryStatus: return "query";
        case platform::ServiceAccess::StartAndQuery: return "start+query";
        case platform::ServiceAccess::StartStopAndQuery: return "start+stop+query";
      }
      return "?";
    }
    FakeServiceControl& f_;
  };

  // The command line as the Windows manager would hold it.
  static std::string text(const platform::ServiceCommand& command) {
    std::vector<std::string> words{command.program};
    words.insert(words.end(), command.args.begin(), command.args.end());
    return platform::joinCommandLine(words);
  }
};

}  // namespace testing_support
