#include "core/tun/adapter.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/tun/leftovers.hpp"
#include "core/tun/posix/ip_tool.hpp"
#include "core/tun/routes/policy_routes.hpp"

namespace core::tun {
namespace {

class TunDevice final : public PacketDevice {
 public:
  TunDevice(asio::io_context& io, int fd, bool ipv6) : fd_(io, fd), ipv6_(ipv6) {}
  ~TunDevice() override { close(); }

  asio::awaitable<std::size_t> readPacket(asio::mutable_buffer into) override {
    co_return co_await fd_.async_read_some(into, asio::use_awaitable);
  }

  bool writePacket(ByteView packet) override {
    if (!fd_.is_open()) return false;
    // The descriptor is non-blocking: a full queue refuses the packet.
    return ::write(fd_.native_handle(), packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
  }

  void close() override {
    if (!fd_.is_open()) return;
    // The rules go first so that no packet is sent towards a table whose
    // device is gone; the device, its addresses and routes go with the
    // descriptor.
    runIpBatches(routes::removalBatches(ipv6_), true);
    boost::system::error_code ignored;
    fd_.close(ignored);
  }

 private:
  asio::posix::stream_descriptor fd_;
  bool ipv6_;
};

base::Result<int> openTun(const std::string& name) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Error(std::string("нет /dev/net/tun: ") + std::strerror(errno));
  ifreq request{};
  // Whole IP packets without the extra header, and never a device another
  // program already holds under this name.
  request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL);
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    int e = errno;
    ::close(fd);
    return base::Error("устройство " + name + " не создано: " + std::strerror(e));
  }
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<PacketDevice>> openAdapter(asio::io_context& io, const AdapterSettings& settings) {
  const bool ipv6 = systemHasIPv6();
  const std::string name = routes::interfaceName(settings.name);
  auto batches = routes::setupBatches(name, settings, ipv6);
  if (!batches) return batches.error().wrap("адаптер не настроен");
  if (auto err = removeLeftovers()) return *err;
  auto fd = openTun(name);
  if (!fd) return fd.error().wrap("адаптер не создан");
  auto device = std::make_unique<TunDevice>(io, *fd, ipv6);
  if (auto err = runIpBatches(*batches, false)) {
    device->close();
    return err->wrap("адаптер не настроен");
  }
  return std::unique_ptr<PacketDevice>(std::move(device));
}

}  // namespace core::tun
