#include "service/install.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "service/state_files.hpp"

namespace service {
namespace {

std::string fourDigits(int n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

base::Error noManager(const base::Error& err) {
  return err.wrap("нет доступа к диспетчеру служб (нужны права администратора)");
}

platform::ServiceConfig serviceConfig(const std::string& program) {
  return {std::string(platform::kServiceName), std::string(kDisplayName), {program, {"run"}}};
}

}  // namespace

base::MaybeError install(const InstallEnv& env) {
  auto result = setupService(env);
  note(env, result);
  return result;
}

base::MaybeError setupService(const InstallEnv& env) {
  auto self = env.selfPath();
  if (!self) return self.error();
  auto manager = env.control.connect(platform::ManagerAccess::Full);
  if (!manager) return noManager(manager.error());

  auto service = (*manager)->open(platform::kServiceName, platform::ServiceAccess::Full);
  if (!service) {
    auto created = (*manager)->create(serviceConfig(*self));
    if (!created) return created.error();
    // The service exists and works without its description: only creating it
    // can fail the installation.
    if (auto err = (*created)->setDescription(kDescription))
      env.err << "описание службы не задано: " << err->text() << '\n';
    allowUser(**created, env.err);
    return startService(**created, env.out);
  }

  // A configuration that cannot be read is left as it is.
  auto configured = (*service)->commandLine();
  if (configured && !sameExe(*configured, *self)) {
    // The program alone: started by the manager without arguments, it runs as a service.
    if (auto err = (*service)->setCommand({*self, {}})) return err->wrap("путь службы не обновился");
  }
  allowUser(**service, env.err);
  return startService(**service, env.out);
}

bool sameExe(std::string_view configured, std::string_view program) {
  std::string_view line = text::trimSpace(configured);
  std::string_view part;
  if (!line.empty() && line.front() == '"') {
    auto close = line.find('"', 1);
    // Without a closing quote the text is no path at all; it then matches nothing.
    part = close == std::string_view::npos ? line : line.substr(1, close - 1);
  } else {
    part = line.substr(0, line.find(' '));
  }
  return text::toLower(part) == text::toLower(program);
}

void allowUser(platform::Service& service, std::ostream& err) {
  auto failed = service.setAccessList(kAccessList);
  if (!failed) return;
  const char* phrase =
      failed->step == platform::AccessStep::Parse ? "права службы не разобраны:" : "права службы не выданы:";
  err << phrase << ' ' << failed->error.text() << '\n';
}

base::MaybeError startService(platform::Service& service, std::ostream& out) {
  auto state = service.state();
  if (state && *state == platform::ServiceState::Running) {
    out << "служба уже запущена\n";
    return std::nullopt;
  }
  if (auto err = service.start()) return err->error.wrap("служба поставлена, но не запустилась");
  out << "служба поставлена и запущена\n";
  return std::nullopt;
}

std::string installLogLine(const platform::LocalTime& t, const base::MaybeError& result) {
  std::string line = fourDigits(t.year) + "-" + text::twoDigits(t.month) + "-" + text::twoDigits(t.day) + " " +
                     text::twoDigits(t.hour) + ":" + text::twoDigits(t.minute) + ":" + text::twoDigits(t.second);
  line += "  установка: ";
  line += result ? "ОШИБКА " + result->text() : "служба поставлена и запущена";
  line += '\n';
  return line;
}

void note(const InstallEnv& env, const base::MaybeError& result) {
  env.log.Line(result ? "установка не удалась: " + result->text() : "установка прошла, служба запущена");
  std::error_code ec;
  std::filesystem::create_directories(env.dataFolder, ec);
  platform::appendFile(env.dataFolder / platform::kInstallLogFile, installLogLine(env.now(), result));
}

base::MaybeError uninstall(const InstallEnv& env, const std::vector<std::string>& args) {
  auto manager = env.control.connect(platform::ManagerAccess::Full);
  if (!manager) return noManager(manager.error());
  auto service = (*manager)->open(platform::kServiceName, platform::ServiceAccess::Full);
  if (!service) return base::Error("служба " + std::string(platform::kServiceName) + " не найдена");

  // A service that ignores the stop is deleted all the same: the manager
  // removes it once its process has ended.
  (*service)->stop();
  auto since = env.wait.now();
  while (env.wait.now() - since < kStopWaitLimit) {
    auto state = (*service)->state();
    if (!state || *state == platform::ServiceState::Stopped) break;
    env.wait.sleep(kStopPollEvery);
  }
  if (auto err = (*service)->remove()) return err;

  // An upgrade removes the old service and installs the new one; the record
  // lets the new one bring the tunnel back at its first start.
  if (std::find(args.begin(), args.end(), "--upgrade") == args.end()) StateFiles(env.dataFolder).clearResume();
  env.disableKillSwitch();
  env.out << "служба снята\n";
  return std::nullopt;
}

}  // namespace service
