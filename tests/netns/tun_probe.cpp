// The Linux adapter alone, for the namespace tests: opens it with the
// settings of a tunnel-mode document, says "ready <interface>", and answers
// every UDP datagram routed into it by sending it back with the addresses
// and ports swapped, until its standard input closes; then closes the
// adapter. With "--cleanup" it only removes what a killed run left behind.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "core/tun/adapter.hpp"
#include "core/tun/leftovers.hpp"
#include "core/tun/routes/policy_routes.hpp"
#include "killswitch/socket_mark.hpp"

namespace {

namespace asio = boost::asio;

// Swapping the addresses and the ports leaves both checksums as they were.
bool turnAround(std::vector<std::uint8_t>& p) {
  std::size_t ports = 0;
  if (p.size() >= 28 && (p[0] >> 4) == 4 && p[9] == 17) {
    for (int i = 0; i < 4; ++i) std::swap(p[12 + i], p[16 + i]);
    ports = (p[0] & 0x0f) * 4u;
  } else if (p.size() >= 48 && (p[0] >> 4) == 6 && p[6] == 17) {
    for (int i = 0; i < 16; ++i) std::swap(p[8 + i], p[24 + i]);
    ports = 40;
  } else {
    return false;
  }
  if (p.size() < ports + 8) return false;
  for (int i = 0; i < 2; ++i) std::swap(p[ports + i], p[ports + 2 + i]);
  return true;
}

asio::awaitable<void> echo(core::tun::PacketDevice& device) {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    std::size_t n = co_await device.readPacket(asio::buffer(buffer));
    std::vector<std::uint8_t> packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (turnAround(packet)) {
      std::cout << "udp " << (device.writePacket(packet) ? "answered" : "dropped") << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--cleanup") == 0) {
    auto err = core::tun::removeLeftovers();
    if (err) std::cerr << err->text() << std::endl;
    return err ? 1 : 0;
  }
  core::tun::AdapterSettings settings;
  settings.name = "Velto VPN";
  settings.mtu = 1500;
  settings.gateway = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
  settings.routes = {"0.0.0.0/0", "::/0"};
  settings.outboundsOnPhysical = true;
  settings.socketMark = killswitch::kServiceSocketMark;

  asio::io_context io;
  auto device = core::tun::openAdapter(io, settings);
  if (!device) {
    std::cerr << device.error().text() << std::endl;
    return 1;
  }
  std::cout << "ready " << core::tun::routes::interfaceName(settings.name) << std::endl;
  asio::co_spawn(io, echo(**device), asio::detached);
  std::thread input([&] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    asio::post(io, [&] { (*device)->close(); });
  });
  io.run();
  input.join();
  return 0;
}
