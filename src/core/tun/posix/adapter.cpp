/*
 * The openAdapter here touches nothing and always returns an error to its caller.
 */
#include "core/tun/adapter.hpp"

namespace core::tun {

base::Result<std::unique_ptr<PacketDevice>> openAdapter(asio::io_context&, const AdapterSettings&) {
  return base::Error("адаптер на этой системе пока не поддерживается");
}

}  // namespace core::tun
