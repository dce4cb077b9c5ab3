/*
 * Opens the Windows packet device by giving the Wintun opener its library name and the system's
 * function table.
 */
#include "core/tun/adapter.hpp"

#include "core/tun/win/wintun_adapter.hpp"

namespace core::tun {

base::Result<std::unique_ptr<PacketDevice>> openAdapter(asio::io_context& io, const AdapterSettings& settings) {
  return win::openWintunAdapter(io, settings, L"wintun.dll", win::systemNetworkCalls());
}

}  // namespace core::tun
