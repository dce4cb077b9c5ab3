/*
 * Creates a Wintun adapter, configures it and presents its session as a packet device with
 * awaitable reads and immediate writes. Opening goes through plan, physical interface, library,
 * adapter, session, read event and set-up, with scoped owners cleaning up when a step fails. Once
 * the device exists it owns them all, and a null session marks it as closed. The physical
 * interface indexes live in an object shared with the settings, so a network change reaches its
 * other holders.
 */
#include "core/tun/win/wintun_adapter.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/system/system_error.hpp>

#include "core/tun/adapter_plan.hpp"
#include "core/tun/win/interface_setup.hpp"
#include "core/tun/win/wintun_api.hpp"
#include "platform/win/wide.hpp"

namespace core::tun::win {

namespace {

// The most a session's send ring takes in one packet.
constexpr std::size_t kMaxPacket = 0xFFFF;

class WintunDevice final : public PacketDevice {
 public:
  WintunDevice(asio::io_context& io, std::shared_ptr<WintunLibrary> library, WintunAdapter adapter,
               WintunSession session, HANDLE readEvent, std::unique_ptr<InterfaceSetup> setup,
               const NetworkCalls& calls, NET_LUID luid, std::shared_ptr<PhysicalInterface> physical)
      : library_(std::move(library)),
        adapter_(adapter),
        session_(session),
        readEvent_(io, readEvent),
        setup_(std::move(setup)),
        calls_(&calls),
        luid_(luid),
        physical_(std::move(physical)) {}

  // The destructor's body runs before any member is destroyed, so the library is still loaded and
  // the set-up still alive while close uses them.
  ~WintunDevice() override { close(); }

  // Takes a packet at once if the ring has one and waits on the event only when it is empty. After
  // a wake it tries again from the top, since the signal alone does not promise a packet. Closing
  // the device cancels a pending wait, which then ends in an exception.
  asio::awaitable<std::size_t> readPacket(asio::mutable_buffer into) override {
    const auto& api = library_->api();
    for (;;) {
      if (session_ == nullptr) throw boost::system::system_error(asio::error::operation_aborted);
      DWORD size = 0;
      if (BYTE* packet = api.receivePacket(session_, &size)) {
        // A packet larger than the buffer is cut: 1500 bytes read into 1400 return 1400, and the
        // rest is dropped with the release.
        const std::size_t n = std::min<std::size_t>(size, into.size());
        std::memcpy(into.data(), packet, n);
        // The packet lies in the session's ring, so it may be given back only after the copy.
        api.releaseReceivePacket(session_, packet);
        co_return n;
      }
      const DWORD code = GetLastError();
      // This code only means that the ring is empty; any other one ends the read with an
      // exception.
      if (code != ERROR_NO_MORE_ITEMS)
        throw boost::system::system_error(static_cast<int>(code), boost::system::system_category(),
                                          "адаптер не отдал пакет");
      co_await readEvent_.async_wait(asio::use_awaitable);
    }
  }

  // False means the packet was not queued: the device is closed, the packet is empty or over 65535
  // bytes, or the ring gave no room. Nothing waits or retries here.
  bool writePacket(ByteView packet) override {
    if (session_ == nullptr || packet.empty() || packet.size() > kMaxPacket) return false;
    const auto& api = library_->api();
    BYTE* slot = api.allocateSendPacket(session_, static_cast<DWORD>(packet.size()));
    if (slot == nullptr) return false;
    std::memcpy(slot, packet.data(), packet.size());
    api.sendPacket(session_, slot);
    return true;
  }

  // The system's choice of interface now runs into the adapter's routes, so
  // the physical one is found among the default routes beside them. With no
  // default route left the old choice stays: the change that brings a
  // network back comes here again.
  void networkChanged() override {
    if (session_ == nullptr || !physical_) return;
    auto chosen = choosePhysical(defaultRoutesBeside(*calls_, luid_));
    if (!chosen) return;
    // Written into the shared object instead of replacing the pointer, so that its other holders
    // see the new indexes.
    physical_->v4 = chosen->v4;
    physical_->v6 = chosen->v6;
  }

  // The order matters. Closing the event cancels a waiting read, the addresses and routes are
  // removed while the adapter still exists, and the session ends before its adapter is closed. A
  // second call returns at the null session.
  void close() override {
    if (session_ == nullptr) return;
    boost::system::error_code ignored;
    readEvent_.close(ignored);
    setup_->undo();
    library_->api().endSession(session_);
    session_ = nullptr;
    library_->api().closeAdapter(adapter_);
    adapter_ = nullptr;
  }

 private:
  std::shared_ptr<WintunLibrary> library_;
  WintunAdapter adapter_;
  WintunSession session_;
  // A copy of the session's event: the session owns the original, and Asio
  // closes the handle it is given.
  asio::windows::object_handle readEvent_;
  std::unique_ptr<InterfaceSetup> setup_;
  const NetworkCalls* calls_;
  NET_LUID luid_;
  // Where the core's dials read the physical interface; empty when they
  // leave the choice to the system.
  std::shared_ptr<PhysicalInterface> physical_;
};

// Ends the session and removes the adapter unless handed on.
struct Opened {
  explicit Opened(const WintunApi& a) : api(&a) {}
  const WintunApi* api;
  WintunAdapter adapter = nullptr;
  WintunSession session = nullptr;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    // The session runs on the adapter, so it has to end first.
    if (session != nullptr) api->endSession(session);
    if (adapter != nullptr) api->closeAdapter(adapter);
  }
};

base::Result<std::unique_ptr<PacketDevice>> open(asio::io_context& io, const AdapterSettings& settings,
                                                 std::wstring_view libraryFile, const NetworkCalls& calls) {
  auto plan = planAdapter(settings);
  if (!plan) return plan.error();
  // Looked up before the adapter's routes exist, which would win it.
  PhysicalIndexes physical;
  if (settings.outboundsOnPhysical) {
    if (!calls.getBestInterfaceEx) return missingFunction("GetBestInterfaceEx");
    auto chosen = choosePhysical(bestInterface(calls, AF_INET), bestInterface(calls, AF_INET6));
    if (!chosen) return chosen.error();
    physical = *chosen;
  }
  auto library = loadWintun(libraryFile);
  if (!library) return library.error();
  const WintunApi& api = (*library)->api();
  // Declared after `library`, so on an early return it is destroyed before it, while the functions
  // it calls are still loaded.
  Opened opened(api);
  opened.adapter = api.createAdapter(platform::win::widen(plan->name).c_str(),
                                     platform::win::widen(plan->tunnelType).c_str(), nullptr);
  if (opened.adapter == nullptr) return platform::win::lastError("адаптер " + plan->name + " не создан");
  NET_LUID luid{};
  api.getAdapterLuid(opened.adapter, &luid);
  opened.session = api.startSession(opened.adapter, plan->ringCapacity);
  if (opened.session == nullptr) return platform::win::lastError("сеанс адаптера не начат");
  HANDLE event = nullptr;
  // The right to wait is all the copy needs.
  if (!DuplicateHandle(GetCurrentProcess(), api.getReadWaitEvent(opened.session), GetCurrentProcess(), &event,
                       SYNCHRONIZE, FALSE, 0))
    return platform::win::lastError("событие чтения адаптера недоступно");
  // Closes the copied event if the set-up below fails; release later passes it to the device.
  platform::win::Handle eventOwner(event);
  auto setup = std::make_unique<InterfaceSetup>(calls, luid);
  // A failed apply has already removed its own rows; leaving here then ends the session and closes
  // the adapter.
  if (auto e = setup->apply(*plan)) return *e;
  // Stays null unless outbounds are to use the physical interface, and networkChanged then does
  // nothing. It is filled only after apply succeeds, so a failed opening leaves the settings'
  // object as it was.
  std::shared_ptr<PhysicalInterface> dialsBind = settings.outboundsOnPhysical ? settings.physical : nullptr;
  if (dialsBind) {
    dialsBind->v4 = physical.v4;
    dialsBind->v6 = physical.v6;
  }
  auto device = std::make_unique<WintunDevice>(io, std::move(*library), opened.adapter, opened.session,
                                               eventOwner.release(), std::move(setup), calls, luid, dialsBind);
  // The device owns both handles now; without clearing them, the destructor of `opened` would
  // close them under it.
  opened.adapter = nullptr;
  opened.session = nullptr;
  return std::unique_ptr<PacketDevice>(std::move(device));
}

}  // namespace

base::Result<std::unique_ptr<PacketDevice>> openWintunAdapter(asio::io_context& io, const AdapterSettings& settings,
                                                              std::wstring_view libraryFile,
                                                              const NetworkCalls& calls) {
  // The wrap puts one common message around whatever step failed.
  auto device = open(io, settings, libraryFile, calls);
  if (!device) return device.error().wrap("адаптер Wintun не открыт");
  return device;
}

}  // namespace core::tun::win
