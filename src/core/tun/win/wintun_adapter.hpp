#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "core/tun/adapter.hpp"
#include "core/tun/win/network_calls.hpp"

namespace core::tun::win {

// openAdapter with the library's file name and the IP helper's functions
// given, so that tests can load a stand-in library and check the set-up
// without the system's support.
base::Result<std::unique_ptr<PacketDevice>> openWintunAdapter(asio::io_context& io, const AdapterSettings& settings,
                                                              std::wstring_view libraryFile, const NetworkCalls& calls);

}  // namespace core::tun::win
