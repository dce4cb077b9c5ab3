// The Windows service program installing and removing itself against the
// system's own Service Control Manager (Wine's, when run here). The service
// name is the product's, so the test first clears one left over from an
// interrupted run.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "base/text.hpp"
#include "common/files.hpp"
#include "platform/process.hpp"
#include "platform/service_control.hpp"
#include "platform/win/wide.hpp"
#include "servicectl/elevate.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Gives the built program's path in the form this system can open: "/out/svc.exe" becomes
// "Z:\out\svc.exe", while a path that doesn't start with a slash comes back unchanged.
std::filesystem::path builtProgram() {
  std::string path = SERVICE_BINARY;
  // The build records a Linux path; Wine shows the Linux root as drive Z:.
  if (!path.empty() && path[0] == '/') {
    for (auto& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
  return path;
}

// Waits up to 20 s for the condition, looking every 100 ms.
bool eventually(const std::function<bool()>& condition) {
  // The condition is looked at before the first sleep, so one that already holds costs no wait.
  // Time spent inside the condition comes on top of the 20 s.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Owns copies of the strings, since the system's structures only point into buffers that end with
// queryConfig.
struct Config {
  std::string binaryPath, displayName, startName, dependencies, description;
  DWORD serviceType = 0, startType = 0, errorControl = 0;
};

// Read with the system's calls directly, apart from the backend under test.
std::optional<Config> queryConfig() {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // An empty result stands for any failure: no manager, no such service, or a query that failed.
  if (m == nullptr) return std::nullopt;
  SC_HANDLE s = OpenServiceW(m, L"VeltoVPN", SERVICE_QUERY_CONFIG);
  std::optional<Config> out;
  if (s != nullptr) {
    // Elements of pointer type keep the buffer aligned for the structure laid over it. With 8-byte
    // pointers that is 1024 elements, 8192 bytes, and the strings the structure points to must fit
    // in there too.
    std::vector<void*> buf(8192 / sizeof(void*));
    DWORD needed = 0;
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    std::vector<void*> buf2(8192 / sizeof(void*));
    auto* desc = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf2.data());
    if (QueryServiceConfigW(s, qc, 8192, &needed) &&
        QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<BYTE*>(desc), 8192, &needed)) {
      // A null pointer, as for a service without a description, reads as an empty string.
      auto text = [](const wchar_t* w) { return w != nullptr ? platform::win::narrow(w) : std::string(); };
      out = Config{text(qc->lpBinaryPathName),
                   text(qc->lpDisplayName),
                   text(qc->lpServiceStartName),
                   text(qc->lpDependencies),
                   text(desc->lpDescription),
                   qc->dwServiceType,
                   qc->dwStartType,
                   qc->dwErrorControl};
    }
    CloseServiceHandle(s);
  }
  CloseServiceHandle(m);
  return out;
}

// All tests here share one machine-wide service name, so they can't run side by side. Each starts
// and ends with the service removed.
class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    removeLeftover();
    std::filesystem::create_directories(dir_ / "Velto VPN");
    std::filesystem::copy_file(builtProgram(), program_);
    // Programs started from this process inherit the variable, which puts their install.log under
    // data().
    SetEnvironmentVariableW(L"ProgramData", dir_.path().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ProgramData", nullptr);
    // Must come before dir_ is destroyed: Windows won't delete the program file while the service
    // still runs from it.
    removeLeftover();
  }

  static std::unique_ptr<platform::ServiceManager> manager() {
    auto m = platform::systemServiceControl().connect(platform::ManagerAccess::Full);
    return m ? std::move(*m) : nullptr;
  }
  // The manager connection is closed on return, while the service handle stays usable on its own.
  static std::unique_ptr<platform::Service> open() {
    auto m = manager();
    if (!m) return nullptr;
    auto s = m->open(platform::kServiceName, platform::ServiceAccess::Full);
    return s ? std::move(*s) : nullptr;
  }
  // Any failure to open counts as gone, an unreachable manager included.
  static bool gone() { return open() == nullptr; }
  // Opens the service afresh on each call and keeps no handle between polls. A missing service or
  // a failed state query is simply "not in that state".
  static bool inState(platform::ServiceState want) {
    auto s = open();
    if (!s) return false;
    auto st = s->state();
    return st && *st == want;
  }
  static void removeLeftover() {
    if (auto s = open()) {
      // The result is ignored, as the service may already be stopped. Removal waits for the stop
      // because the system keeps a deleted service listed while it still runs.
      s->stop();
      eventually([] { return inState(platform::ServiceState::Stopped); });
      s->remove();
    }
    // Stands outside the if so that the handle is closed first: an open handle would keep the
    // deleted service listed.
    eventually(gone);
  }

  platform::ProcessResult run(const std::vector<std::string>& args) {
    auto r = platform::runProcess(text::pathToUtf8(program_), args);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // A program that could not be started yields -1, so the caller's exit code check fails as
    // well.
    return r ? *r : platform::ProcessResult{-1, ""};
  }
  std::filesystem::path data() const { return dir_ / "VeltoVPN"; }

  testing_support::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::filesystem::path program_ = dir_ / "Velto VPN" / "veltovpn-service.exe";
};

TEST_F(ServiceInstall, InstallQueryStartStopUninstall) {
  auto installed = run({"install"});
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output, "служба поставлена и запущена\n");

  auto config = queryConfig();
  ASSERT_TRUE(config);
  // The path has a blank, so it is quoted: the manager must not try "...\Velto.exe".
  EXPECT_EQ(text::toLower(config->binaryPath), text::toLower("\"" + text::pathToUtf8(program_) + "\" run"));
  EXPECT_EQ(config->displayName, "Velto VPN");
  EXPECT_EQ(config->description, "Соединение Velto VPN: поднимает туннель и следит, чтобы он держался.");
  EXPECT_EQ(config->serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->startType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->errorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
  EXPECT_EQ(config->startName, "LocalSystem");
  EXPECT_EQ(config->dependencies, "");
  // Polled, so a start that is still pending is tolerated.
  EXPECT_TRUE(eventually([] { return inState(platform::ServiceState::Running); }));

  // The action's case doesn't matter, and installing over a running service is a success with a
  // message of its own.
  auto again = run({"Install"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.output, "служба уже запущена\n");

  std::filesystem::create_directories(data());
  files::replaceWhole(data() / "resume.json", R"({"kind":"connect"})");
  // With --upgrade the resume file survives the removal; the next test shows plain uninstall
  // deleting it.
  auto removed = run({"uninstall", "--upgrade"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "служба снята\n");
  EXPECT_TRUE(std::filesystem::exists(data() / "resume.json"));
  EXPECT_TRUE(eventually(gone));

  auto missing = run({"uninstall"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output, "служба VeltoVPN не найдена\n");
  // A failed uninstall leaves the resume file alone, even without --upgrade.
  EXPECT_TRUE(std::filesystem::exists(data() / "resume.json"));

  auto log = files::readAll(data() / "install.log");
  ASSERT_TRUE(log);
  // Both installs succeeded; a line each, stamped with the local time.
  const std::regex twoLines(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  установка: служба поставлена и запущена\n){2})");
  // The whole log must match, so neither uninstall may have added a line.
  EXPECT_TRUE(std::regex_match(*log, twoLines)) << *log;
}

TEST_F(ServiceInstall, InstallRepointsAServiceOfAnotherProgram) {
  {
    // The scope closes the manager and service handles before the install action opens the same
    // service.
    auto m = manager();
    ASSERT_TRUE(m);
    auto created =
        m->create({"VeltoVPN", "Старое имя", {R"(C:\Old Place\veltovpn-service.exe)", {"--old"}}});
    ASSERT_TRUE(created) << created.error().text();
  }
  // Confirms the starting point, so the path found later is known to come from the install action.
  EXPECT_EQ(queryConfig()->binaryPath, R"("C:\Old Place\veltovpn-service.exe" --old)");

  auto installed = run({"install"});
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output, "служба поставлена и запущена\n");
  auto config = queryConfig();
  ASSERT_TRUE(config);
  // Only the path changes, and it comes without "run": without arguments the program runs as a service.
  EXPECT_EQ(text::toLower(config->binaryPath), text::toLower("\"" + text::pathToUtf8(program_) + "\""));
  EXPECT_EQ(config->displayName, "Старое имя");
  EXPECT_TRUE(eventually([] { return inState(platform::ServiceState::Running); }));

  files::replaceWhole(data() / "resume.json", R"({"kind":"connect"})");
  auto removed = run({"uninstall"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "служба снята\n");
  EXPECT_FALSE(std::filesystem::exists(data() / "resume.json"));
  EXPECT_TRUE(eventually(gone));
}

// The desktop program's way in: the install action through the shell's
// elevation verb, which returns before the installation is done.
TEST_F(ServiceInstall, ElevatedInstallFromTheDesktopProgramsFolder) {
  // Nothing creates this file; its path only tells which folder holds the service program.
  auto desktop = text::pathToUtf8(dir_ / "Velto VPN" / "veltovpn.exe");
  auto err =
      servicectl::elevateInstall(platform::systemServiceControl(), [&] { return base::Result<std::string>(desktop); });
  // No error means only that the launch was accepted, so the outcome is polled for below.
  EXPECT_FALSE(err) << err->text();
  EXPECT_TRUE(eventually([] { return inState(platform::ServiceState::Running); }));
  // The log may appear after the service is running, so it gets its own wait.
  EXPECT_TRUE(eventually([&] { return files::readAll(data() / "install.log").has_value(); }));
}

}  // namespace
