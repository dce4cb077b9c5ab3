#include "platform/posix/systemd_control.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/text.hpp"

namespace platform {
namespace {

bool plainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+:@,=").find(c) != std::string_view::npos;
}

std::string execWord(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) plain = plain && plainChar(c);
  if (plain) return std::string(word);
  std::string out = "\"";
  for (char c : word) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%' || c == '$') {
      out += c;
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", byte);
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

base::MaybeError writeFile(const std::filesystem::path& path, const std::string& data) {
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) return base::Error("не записался " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return base::Error("не записался " + path.string() + ": " + ec.message());
  return std::nullopt;
}

const std::string_view kExecStart = "ExecStart=";

// One systemctl run; a non-zero exit is a failure described by what it printed.
base::MaybeError systemctl(const SystemdControl::Run& run, const std::vector<std::string>& args) {
  auto ran = run(std::string(kSystemctl), args);
  if (!ran) return ran.error();
  if (ran->exitCode == 0) return std::nullopt;
  std::string said = std::string(text::trimSpace(ran->output));
  return base::Error("systemctl " + args.front() + ": " +
                     (said.empty() ? "код выхода " + std::to_string(ran->exitCode) : said));
}

class SystemdService final : public Service {
 public:
  SystemdService(SystemdControl::Run run, std::filesystem::path unitFile)
      : run_(std::move(run)), unitFile_(std::move(unitFile)), unit_(unitFile_.filename().string()) {}

  base::Result<std::string> commandLine() override {
    auto data = readFile(unitFile_);
    if (!data) return base::Error("не читается " + unitFile_.string());
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(kExecStart, 0) == 0) return line.substr(kExecStart.size());
    return base::Error("в " + unitFile_.string() + " нет строки ExecStart=");
  }

  base::MaybeError setCommand(const ServiceCommand& command) override {
    auto data = readFile(unitFile_);
    if (!data) return base::Error("не читается " + unitFile_.string());
    std::istringstream lines(*data);
    std::string updated;
    for (std::string line; std::getline(lines, line);) {
      updated += line.rfind(kExecStart, 0) == 0 ? std::string(kExecStart) + execLine(command) : line;
      updated += '\n';
    }
    if (auto err = writeFile(unitFile_, updated)) return err;
    return systemctl(run_, {"daemon-reload"});
  }

  // systemctl shows the unit's Description=, which holds the display name;
  // the longer text has no place of its own.
  base::MaybeError setDescription(std::string_view) override { return std::nullopt; }

  // systemd keeps no access list per unit: who may start and stop it is
  // polkit's decision, by default administrators only. There is nothing here
  // to set, and nothing to report.
  std::optional<AccessError> setAccessList(std::string_view) override { return std::nullopt; }

  base::Result<ServiceState> state() override {
    // is-active answers through its exit code as well; the word it prints is
    // what tells the states apart.
    auto ran = run_(std::string(kSystemctl), {"is-active", unit_});
    if (!ran) return ran.error();
    std::string word = std::string(text::trimSpace(ran->output));
    if (word == "active") return ServiceState::Running;
    if (word == "inactive" || word == "failed") return ServiceState::Stopped;
    if (word.empty()) return base::Error("systemctl is-active: код выхода " + std::to_string(ran->exitCode));
    return ServiceState::Other;
  }

  MaybeControlError start() override { return control("start"); }
  MaybeControlError stop() override { return control("stop"); }

  base::MaybeError remove() override {
    if (auto err = systemctl(run_, {"disable", unit_})) return err;
    std::error_code ec;
    std::filesystem::remove(unitFile_, ec);
    if (ec) return base::Error("не удалился " + unitFile_.string() + ": " + ec.message());
    return systemctl(run_, {"daemon-reload"});
  }

 private:
  // Returns once systemd has the job, as the Windows manager does; never asks
  // for a password, since the desktop program calls these silently.
  MaybeControlError control(const std::string& verb) {
    if (auto err = systemctl(run_, {verb, "--no-block", "--no-ask-password", unit_}))
      return ControlError{ControlFault::Other, *err};
    return std::nullopt;
  }

  SystemdControl::Run run_;
  std::filesystem::path unitFile_;
  std::string unit_;
};

class SystemdManager final : public ServiceManager {
 public:
  SystemdManager(SystemdControl::Run run, std::filesystem::path unitFolder)
      : run_(std::move(run)), unitFolder_(std::move(unitFolder)) {}

  // Rights are systemd's to check at each call; opening only finds the unit.
  base::Result<std::unique_ptr<Service>> open(std::string_view name, ServiceAccess) override {
    auto file = unitFolder_ / unitName(name);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return base::Error("нет файла " + file.string());
    return std::unique_ptr<Service>(std::make_unique<SystemdService>(run_, file));
  }

  base::Result<std::unique_ptr<Service>> create(const ServiceConfig& config) override {
    auto file = unitFolder_ / unitName(config.name);
    if (auto err = writeFile(file, unitText(config))) return *err;
    if (auto err = systemctl(run_, {"daemon-reload"})) return *err;
    if (auto err = systemctl(run_, {"enable", unitName(config.name)})) return *err;
    return std::unique_ptr<Service>(std::make_unique<SystemdService>(run_, file));
  }

 private:
  SystemdControl::Run run_;
  std::filesystem::path unitFolder_;
};

}  // namespace

std::string unitName(std::string_view serviceName) { return text::toLower(serviceName) + ".service"; }

std::string execLine(const ServiceCommand& command) {
  std::string line = execWord(command.program);
  for (const auto& a : command.args) line += " " + execWord(a);
  return line;
}

std::string unitText(const ServiceConfig& config) {
  std::string unit = "[Unit]\n";
  unit += "Description=" + config.displayName + "\n";
  unit += "\n[Service]\n";
  unit += "Type=simple\n";
  unit += std::string(kExecStart) + execLine(config.command) + "\n";
  unit += "Restart=no\n";
  // Each connection through the core holds two descriptors, one per side;
  // the usual soft limit of 1024 would cap the local proxy near 500
  // connections, which a browser with many tabs can reach.
  unit += "LimitNOFILE=65536\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

base::Result<std::unique_ptr<ServiceManager>> SystemdControl::connect(ManagerAccess access) {
  // Connecting only looks; changing units needs root, as changing services
  // needs an administrator on Windows.
  if (access == ManagerAccess::Full && !privileged_) return base::Error("нужны права root");
  return std::unique_ptr<ServiceManager>(std::make_unique<SystemdManager>(run_, unitFolder_));
}

MaybeControlError SystemdControl::runElevated(const std::string& program, const std::vector<std::string>& args) {
  if (privileged_) {
    auto ran = run_(program, args);
    if (!ran) return ControlError{ControlFault::Other, ran.error()};
    return std::nullopt;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto ran = run_(std::string(kPkexec), words);
  if (!ran) return ControlError{ControlFault::Other, ran.error()};
  // pkexec's own failures: 126 when the prompt was dismissed, 127 when the
  // rights were refused. Any other code is the program's, which reports its
  // outcome itself.
  if (ran->exitCode == 126) return ControlError{ControlFault::Cancelled, base::Error("pkexec: запрос прав отклонён")};
  if (ran->exitCode == 127) {
    std::string said = std::string(text::trimSpace(ran->output));
    return ControlError{ControlFault::Other, base::Error("pkexec: " + (said.empty() ? "права не выданы" : said))};
  }
  return std::nullopt;
}

}  // namespace platform
