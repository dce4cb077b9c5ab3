#include "core/net/network_watch.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/net/network_changes.hpp"

namespace core {
namespace {

namespace asio = boost::asio;

// The IP helper's route notices and the power manager's resume notice. Both
// are looked up at run time: Wine lacks some of the IP helper's newer
// functions, and a missing import would end the service at start.
using NotifyRouteChange2Fn = DWORD(WINAPI*)(ADDRESS_FAMILY, PIPFORWARD_CHANGE_CALLBACK, PVOID, BOOLEAN, HANDLE*);
using CancelMibChangeNotify2Fn = DWORD(WINAPI*)(HANDLE);

// What the power manager's resume registration takes (declared here: the
// cross compiler's headers lack it).
using ResumeCallback = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);
struct ResumeSubscription {
  ResumeCallback callback;
  PVOID context;
};
using PowerRegisterFn = DWORD(WINAPI*)(DWORD flags, HANDLE recipient, PVOID* registration);
using PowerUnregisterFn = DWORD(WINAPI*)(PVOID registration);
constexpr DWORD kNotifyCallback = 2;      // DEVICE_NOTIFY_CALLBACK
constexpr ULONG kResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC

template <typename Fn>
Fn lookup(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

class RouteWatch final : public NetworkWatch {
 public:
  RouteWatch(asio::io_context& io, std::function<void()> changed) : io_(io), timer_(io), changed_(std::move(changed)) {}

  base::MaybeError start() {
    auto notify = lookup<NotifyRouteChange2Fn>(L"iphlpapi.dll", "NotifyRouteChange2");
    cancel_ = lookup<CancelMibChangeNotify2Fn>(L"iphlpapi.dll", "CancelMibChangeNotify2");
    if (!notify || !cancel_) return base::Error("не слежу за сетью: в системе нет уведомлений о маршрутах");
    DWORD e = notify(AF_UNSPEC, &RouteWatch::onRoute, this, FALSE, &routes_);
    if (e != NO_ERROR) return base::Error("не слежу за сетью: ошибка " + std::to_string(e));
    auto power = lookup<PowerRegisterFn>(L"powrprof.dll", "PowerRegisterSuspendResumeNotification");
    unregister_ = lookup<PowerUnregisterFn>(L"powrprof.dll", "PowerUnregisterSuspendResumeNotification");
    // Without the resume notice the route notices and the watchdog remain.
    if (power && unregister_ && power(kNotifyCallback, &subscription_, &resume_) != ERROR_SUCCESS) resume_ = nullptr;
    return std::nullopt;
  }

  void stop() override {
    // Both cancellations wait for callbacks in progress, so none runs after.
    if (routes_) cancel_(routes_);
    if (resume_) unregister_(resume_);
    routes_ = nullptr;
    resume_ = nullptr;
    stopped_ = true;
    asio::post(io_, [this] { timer_.cancel(); });
  }

 private:
  static void WINAPI onRoute(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type) {
    auto* self = static_cast<RouteWatch*>(context);
    if (!row) {
      // The system's notices were lost or this is the first call.
      if (type != MibInitialNotification) asio::post(self->io_, [self] { self->lost(); });
      return;
    }
    if (row->DestinationPrefix.PrefixLength != 0) return;
    std::string key = std::to_string(row->NextHop.si_family) + " " + std::to_string(row->InterfaceIndex) + " " +
                      std::to_string(row->Metric) + " " + nextHop(row->NextHop);
    bool present = type != MibDeleteInstance;
    asio::post(self->io_, [self, key = std::move(key), present] { self->noted(key, present); });
  }

  static ULONG CALLBACK onPower(PVOID context, ULONG type, PVOID) {
    auto* self = static_cast<RouteWatch*>(context);
    if (type == kResumeAutomatic) asio::post(self->io_, [self] { self->lost(); });
    return ERROR_SUCCESS;
  }

  static std::string nextHop(const SOCKADDR_INET& a) {
    const auto* bytes = a.si_family == AF_INET6 ? reinterpret_cast<const unsigned char*>(&a.Ipv6.sin6_addr)
                                                : reinterpret_cast<const unsigned char*>(&a.Ipv4.sin_addr);
    std::size_t size = a.si_family == AF_INET6 ? 16 : 4;
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      text += hex;
    }
    return text;
  }

  // On the I/O thread.
  void noted(const std::string& key, bool present) {
    if (stopped_) return;
    changes_.note(key, present);
    quietThenDecide();
  }
  // After a resume every connection made before it is suspect.
  void lost() {
    if (stopped_) return;
    changes_.noteLost();
    quietThenDecide();
  }
  // Each notice restarts the wait, so a burst is decided on once.
  void quietThenDecide() {
    timer_.expires_after(kNetworkQuietPeriod);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec && !stopped_ && changes_.take()) changed_();
    });
  }

  asio::io_context& io_;
  asio::steady_timer timer_;
  std::function<void()> changed_;
  NetworkChanges changes_;
  std::atomic<bool> stopped_{false};
  CancelMibChangeNotify2Fn cancel_ = nullptr;
  PowerUnregisterFn unregister_ = nullptr;
  HANDLE routes_ = nullptr;
  PVOID resume_ = nullptr;
  ResumeSubscription subscription_{&RouteWatch::onPower, this};
};

}  // namespace

base::Result<std::unique_ptr<NetworkWatch>> watchNetwork(asio::io_context& io, std::function<void()> changed) {
  auto watch = std::make_unique<RouteWatch>(io, std::move(changed));
  if (auto e = watch->start()) return *e;
  return std::unique_ptr<NetworkWatch>(std::move(watch));
}

}  // namespace core
