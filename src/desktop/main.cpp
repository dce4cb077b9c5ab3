/*
 * Starts the desktop program and runs it until the UI loop ends. main settles what kind of start
 * this is: a service installation or a second copy finishes there, and the rest goes to
 * runFirstCopy. That builds the profile, the API client, the shell, the tray and the bridge, each
 * from the ones before it, binds the page's calls, starts the background threads and then blocks
 * in the host's loop. The threads work with locals of runFirstCopy, so its normal path ends the
 * process without unwinding them.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "api/client.hpp"
#include "api/origins.hpp"
#include "api/proxy_env.hpp"
#include "autostart/entry.hpp"
#include "autostart/login_connect.hpp"
#include "bindings/bindings.hpp"
#include "bridge/bridge.hpp"
#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/stop_signal.hpp"
#include "desktop/binding_table.hpp"
#include "desktop/fatal.hpp"
#include "desktop/launch.hpp"
#include "desktop/link.hpp"
#include "desktop/open_url.hpp"
#include "desktop/scheme.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/system_name.hpp"
#include "desktop/trace_dir.hpp"
#include "desktop/ui_shell.hpp"
#include "ipc/client.hpp"
#include "pinger/pinger.hpp"
#include "platform/service_control.hpp"
#include "platform/system.hpp"
#include "servicectl/control.hpp"
#include "servicectl/elevate.hpp"
#include "servicectl/install_log.hpp"
#include "session/gate.hpp"
#include "store/profile.hpp"
#include "sysproxy/file_settings.hpp"
#include "sysproxy/sysproxy.hpp"
#include "tray/texts.hpp"
#include "tray/tray.hpp"
#include "tray/watch.hpp"

#ifndef VELTOVPN_VERSION
#error "VELTOVPN_VERSION is set by the build"
#endif

namespace {

constexpr const char* kVersion = VELTOVPN_VERSION;
// The first half is a guard: while the page has not defined the function, the expression is just
// undefined and no script error is raised.
constexpr const char* kLinkArrived = "window.veltoLinkArrived && veltoLinkArrived()";

base::Result<proto::Reply> askService(const proto::Command& command) { return ipc::ask(command); }

// Used once for the page's bridge and once more for the connection at login. The lambdas capture
// the object that control refers to, not the local name, so they stay usable after this function
// returns.
bridge::Deps bridgeDeps(store::Profile& profile, api::Client& api, diag::Log& log) {
  auto& control = platform::systemServiceControl();
  return bridge::Deps{
      .profile = profile,
      .api = api,
      .gate = session::gate(),
      .log = log,
      .ask = askService,
      .serviceState = [&control] { return servicectl::serviceState(control); },
      .wake = [&control] { servicectl::wake(control); },
      .restartService = [&control] { return servicectl::restartService(control); },
      .elevateInstall = [&control] { return servicectl::elevateInstall(control); },
      .installLog = [] { return servicectl::installLog(); },
      .measure = [](const pinger::Hosts& hosts) { return pinger::Measure(hosts); },
      .open = desktop::open,
      .setAutoStart = autostart::setAutoStart,
      .version = kVersion,
      .windowsDescription = desktop::systemName(),
      .siteOrigin = api::siteOrigin(),
  };
}

int runFirstCopy(diag::Log& log, bool hidden) {
  store::Profile& profile = store::profile();
  profile.Load();

  auto proxy = api::proxySettingsFromEnvironment();
  // Proxy variables that cannot be parsed do not stop the start: the client is then made with
  // default settings.
  if (!proxy) log.Line("прокси окружения не разобран: " + proxy.error().text());
  auto http = api::HttpsClient::create({.proxy = proxy ? *proxy : api::ProxySettings{}});
  if (!http) {
    log.Line("интерфейс не поднялся: " + http.error().text());
    desktop::fatal("интерфейс не поднялся: " + http.error().text());
    return 1;
  }
  // The token is a callback that asks the profile when it is called, so it is not fixed at the
  // value present at start.
  api::Client api(*http,
                  {.origin = api::apiOrigin(), .version = kVersion, .token = [&profile] { return profile.Token(); }});
  if (const auto lang = profile.GetPrefs().lang; !lang.empty()) api.setLanguage(lang);

  auto started = desktop::openUiShell(log, hidden, profile.GetPrefs().theme == "dark");
  if (!started) {
    log.Line("интерфейс не поднялся: " + started.error().text());
    desktop::fatal("интерфейс не поднялся: " + started.error().text());
    return 1;
  }
  // A success can still carry no shell, so this check has to come before the move and the
  // dereference below.
  if (*started == nullptr) return 1;
  std::unique_ptr<desktop::UiShell> ui = std::move(*started);
  // Owned by ui. The callbacks below capture this variable by reference, so they need both the
  // shell and this stack frame alive.
  webhost::Host* host = &ui->host();

  tray::Tray trayBar(ui->trayShell(), tray::texts(), log);
  auto settings = sysproxy::userInternetSettings(store::Dir());
  sysproxy::SystemProxy systemProxy(profile, *settings, log);
  common::StopSignal stopTasks;
  // The one way out, shared by the tray menu and the stop signal. Copies of it still refer to the
  // locals captured here.
  auto quit = [&] { tray::quit(log, stopTasks, systemProxy, [&ui] { ui->terminate(); }); };
  ui->startTray(trayBar, quit, [&systemProxy] { systemProxy.dropProxy(); });

  bridge::Bridge bridge(bridgeDeps(profile, api, log));
  desktop::BindingContext context{bridge, trayBar, ui->windowControls(), log, kVersion};
  // Binding comes before the first thread starts, so this return can still unwind the locals
  // normally; returning past a joinable std::thread would end the program through std::terminate.
  if (auto err = desktop::bindAll(*host, session::gate(), context)) {
    desktop::fatal(err->text());
    return 1;
  }

  // Runs beside the UI loop and uses the stop signal, the proxy and the tray declared above, which
  // therefore have to outlive it.
  std::thread watcher(tray::watch,
                      tray::WatchDeps{.clock = common::systemClock(),
                                      .stop = stopTasks,
                                      .ask = askService,
                                      .proxy = systemProxy,
                                      .dispatch = [&host](std::function<void()> fn) { host->dispatch(std::move(fn)); },
                                      .tray = trayBar});
  // Auto-connect has a bridge of its own: it acts outside the page's gate.
  std::unique_ptr<bridge::Bridge> loginBridge;
  std::thread loginConnect;
  // Both are needed: with "--tray" and the preference on, the thread starts; an ordinary start
  // leaves loginConnect empty even with the preference on. The bridge is made before the thread
  // because the connect callback dereferences it.
  if (hidden && profile.GetPrefs().autoConnect) {
    loginBridge = std::make_unique<bridge::Bridge>(bridgeDeps(profile, api, log));
    loginConnect = std::thread(autostart::autoConnectAtLogin,
                               autostart::LoginDeps{.profile = profile,
                                                    .clock = common::systemClock(),
                                                    .stop = stopTasks,
                                                    .ask = askService,
                                                    .connect = [&loginBridge] { return loginBridge->connect(); },
                                                    .log = log});
  }

  // The wake is not heard inside the host's loop, so revealing the window and running the script
  // are queued to it. The script runs on every wake, whether or not a link was saved.
  auto wake = desktop::listenForWake([&host] {
    host->dispatch([&host] {
      host->reveal();
      host->eval(kLinkArrived);
    });
  });
  // Not fatal: this copy works on, but a later one cannot bring its window forward.
  if (!wake) log.Line("второй копии не разбудить эту: " + wake.error().text());
  // Queued rather than run in the handler, so that a stop signal leaves through the loop just as
  // the tray menu does.
  platform::onStopSignal([&host, quit] { host->dispatch(quit); });

  host->navigate(ui->address());
  host->run();

  // The loop has ended: stop what still reaches the host before it goes.
  if (wake) (*wake)->close();
  stopTasks.raise();
  bindings::stop(*host);
  // The status watcher, auto-connect and the page's calls may each be inside
  // a request to a service that does not answer (up to 30 s); the process
  // ends here rather than wait for them or take the bridge and the profile
  // away under them. The proxy settings were put back before the loop ended,
  // and the profile is saved after every change, so nothing is lost.
  watcher.detach();
  // Joinable only if the connection at login was started; detaching an empty thread would throw.
  if (loginConnect.joinable()) loginConnect.detach();
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  auto args = platform::commandLine(argc, argv);
  // Drops the program path, so that args.front() is the first real argument. Erasing from an empty
  // vector would be undefined.
  if (!args.empty()) args.erase(args.begin());

  diag::Log log;
  log.Init("окно", desktop::traceDir());
  log.Line(desktop::startLine(kVersion, args));

  const desktop::Launch launch = desktop::launchOf(args);
  // Handled before the single-copy check, so an installation request works while a window is
  // already open.
  if (launch == desktop::Launch::InstallService) {
    servicectl::installService(platform::systemServiceControl());
    return 0;
  }
  // Saved before the single-copy check: if another copy is running, the wake below makes its page
  // look for the link, which must be there by then. args is not empty here, as launchOf answers
  // DeepLink only for a first argument.
  if (launch == desktop::Launch::DeepLink) desktop::putLink(args.front(), api::siteOrigin());
  if (desktop::already(log)) {
    log.Line("уже запущено — показываю прежнее окно и выхожу");
    desktop::wakeExisting();
    return 0;
  }
  desktop::registerScheme();
  return runFirstCopy(log, launch == desktop::Launch::Tray);
}
