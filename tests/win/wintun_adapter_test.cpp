#include "core/tun/win/wintun_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "core/tun/wintun_library.hpp"
#include "fake_network_calls.hpp"
#include "stub_control.hpp"

// The adapter against our stand-in wintun.dll beside this program, with the
// IP helper's functions replaced by ones that record what they are asked.
namespace core::tun::win {
namespace {

using namespace test;

// Covers both address families, so a plain open touches each kind of step: interface, address,
// route and DNS. The PhysicalInterface is new on each call, so indexes chosen in one test can't
// show up in another.
AdapterSettings settings() {
  AdapterSettings s;
  s.name = "Velto VPN";
  s.desc = "Velto VPN";
  s.gateway = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
  s.dns = {"1.1.1.1", "2606:4700:4700::1111"};
  s.routes = {"0.0.0.0/0", "::/0"};
  s.outboundsOnPhysical = true;
  s.physical = std::make_shared<PhysicalInterface>();
  return s;
}

class WintunAdapter : public ::testing::Test {
 protected:
  // The recorders and knobs live outside the fixture and would carry over from the test before.
  // failRouteAt at 0 lets all routes succeed. The stub's log is not cleared here, which is why
  // some tests read it once and drop the result before they start.
  void SetUp() override {
    helperCalls.clear();
    failRouteAt = 0;
    v6Switched = true;
    systemRoutes.clear();
    links.clear();
    calls = fakeCalls();
  }

  // For tests that expect success: an error becomes a test failure with its text, and the caller
  // gets null, so it still has to assert on the device. Tests that expect an error call
  // openWintunAdapter themselves.
  std::unique_ptr<PacketDevice> open(const AdapterSettings& s) {
    auto device = openWintunAdapter(io, s, L"wintun.dll", calls);
    if (!device) ADD_FAILURE() << device.error().text();
    return device ? std::move(*device) : nullptr;
  }

  // Devices are locals of the test bodies, so they are destroyed before the context they were
  // opened on.
  asio::io_context io;
  NetworkCalls calls;
};

TEST_F(WintunAdapter, OpensWithAddressesRoutesAndDnsByLuidAndRemovesThemOnClose) {
  auto s = settings();
  auto device = open(s);
  ASSERT_TRUE(device);
  Stub stub;
  // Reading the log also empties it, so the comparison after close sees the closing calls alone.
  EXPECT_EQ(stub.calls(), "CreateAdapter Velto VPN / Velto VPN\nStartSession 4194304\n");
  // 4660 = 0x1234, the stub's first LUID; 3 = NAMESERVER | IPV6.
  EXPECT_EQ(helperCalls, (std::vector<std::string>{
                             "ipv4 mtu 1500 metric 1 site 0",
                             "ipv6 mtu 1500 metric 1 site 64",
                             "address 4660 172.19.0.1/30",
                             "address 4660 fdfe:dcba:9876:0:0:0:0:1/126",
                             "route 4660 0.0.0.0/1 via 0.0.0.0",
                             "route 4660 128.0.0.0/1 via 0.0.0.0",
                             "route 4660 0:0:0:0:0:0:0:0/1 via 0:0:0:0:0:0:0:0",
                             "route 4660 8000:0:0:0:0:0:0:0/1 via 0:0:0:0:0:0:0:0",
                             "dns 4660 flags 2 v1 1.1.1.1",
                             "dns 4660 flags 3 v1 2606:4700:4700::1111",
                         }));
  EXPECT_EQ(s.physical->v4.load(), 7u);
  EXPECT_EQ(s.physical->v6.load(), 9u);

  helperCalls.clear();
  device->close();
  // The second close must do nothing: the exact comparisons below would show a route or address
  // removed twice, or a session ended twice.
  device->close();
  // Removal runs in reverse order of adding: last route first, then the addresses. The DNS
  // settings have no removal of their own.
  EXPECT_EQ(helperCalls, (std::vector<std::string>{
                             "-route 8000:0:0:0:0:0:0:0/1",
                             "-route 0:0:0:0:0:0:0:0/1",
                             "-route 128.0.0.0/1",
                             "-route 0.0.0.0/1",
                             "-address fdfe:dcba:9876:0:0:0:0:1",
                             "-address 172.19.0.1",
                         }));
  EXPECT_EQ(stub.calls(), "EndSession\nCloseAdapter Velto VPN\n");
}

TEST_F(WintunAdapter, AfterANetworkChangeTheDialsBindToTheCheapestConnectedDefaultRouteBesideTheAdapter) {
  auto s = settings();
  auto device = open(s);
  ASSERT_TRUE(device);
  const ULONG64 adapter = 0x0047000000001234;  // the stub's LUID
  systemRoutes = {
      {adapter, false, 0, 0},  // the adapter's own default route
      {12, false, 0, 0},       // Wi-Fi, now out of reach
      {4, false, 0, 0},        // the cable just plugged in
      {4, true, 0, 0},
      {5, false, 24, 0},       // a local network, not a way out
  };
  // Each link holds its metric and whether it is connected. For IPv4 the adapter's own route is
  // passed over, 12 is cheap (5) but disconnected, and 5 has metric 1 but just a /24, which leaves
  // 4 at metric 25. For IPv6, 4 has the one default route.
  links = {{adapter, {1, true}}, {12, {5, false}}, {4, {25, true}}, {5, {1, true}}};
  // The new choice is written into the same PhysicalInterface the settings share, so its holders
  // see it without reopening the device.
  device->networkChanged();
  EXPECT_EQ(s.physical->v4.load(), 4u);
  EXPECT_EQ(s.physical->v6.load(), 4u);

  // No way out at all: the last choice stays until a network is back.
  systemRoutes = {{adapter, false, 0, 0}};
  device->networkChanged();
  EXPECT_EQ(s.physical->v4.load(), 4u);
}

TEST_F(WintunAdapter, NetshGivesTheServersOnBuildsBefore19041AndWhereTheFunctionIsMissing) {
  // The first pass keeps the function but reports build 17763, below 19041; the second keeps the
  // fake's build and drops the function. Either one alone must lead to netsh.
  for (bool oldBuild : {true, false}) {
    helperCalls.clear();
    calls = fakeCalls();
    if (oldBuild) calls.windowsBuild = 17763;
    else calls.setInterfaceDnsSettings = nullptr;
    auto s = settings();
    s.dns = {"1.1.1.1", "8.8.8.8"};
    auto device = open(s);
    ASSERT_TRUE(device);
    // DNS is the last step of opening, so its two commands are the tail of the record. The first
    // server replaces the list with "set"; the second is appended with "add" at index=2.
    std::vector<std::string> dns(helperCalls.end() - 2, helperCalls.end());
    EXPECT_EQ(dns, (std::vector<std::string>{
                       "netsh interface ipv4 set dnsservers name=23 source=static address=1.1.1.1 register=none "
                       "validate=no",
                       "netsh interface ipv4 add dnsservers name=23 address=8.8.8.8 index=2 validate=no",
                   }));
  }
}

// The settings still carry an IPv6 address, route and DNS server. They are left out without an
// error, and opening succeeds with the IPv4 half.
TEST_F(WintunAdapter, WithoutIPv6OnThisComputerOnlyIPv4IsSetUp) {
  v6Switched = false;
  auto device = open(settings());
  ASSERT_TRUE(device);
  EXPECT_EQ(helperCalls, (std::vector<std::string>{
                             "ipv4 mtu 1500 metric 1 site 0",
                             "address 4660 172.19.0.1/30",
                             "route 4660 0.0.0.0/1 via 0.0.0.0",
                             "route 4660 128.0.0.0/1 via 0.0.0.0",
                             "dns 4660 flags 2 v1 1.1.1.1",
                         }));
}

TEST_F(WintunAdapter, AFailedStepTakesBackWhatWasAddedAndRemovesTheAdapter) {
  Stub().calls();
  // Routes are counted from 1: the two IPv4 halves go in and the third, the first IPv6 half,
  // fails.
  failRouteAt = 3;
  auto device = openWintunAdapter(io, settings(), L"wintun.dll", calls);
  ASSERT_FALSE(device);
  EXPECT_NE(device.error().text().find("адаптер Wintun не открыт: маршрут в адаптер не добавлен"), std::string::npos)
      << device.error().text();
  // Four steps had succeeded, two addresses and two routes, so four are undone in reverse. The
  // route that failed gets no removal.
  std::vector<std::string> undone(helperCalls.end() - 4, helperCalls.end());
  EXPECT_EQ(undone, (std::vector<std::string>{"-route 128.0.0.0/1", "-route 0.0.0.0/1",
                                              "-address fdfe:dcba:9876:0:0:0:0:1", "-address 172.19.0.1"}));
  const std::string stubCalls = Stub().calls();
  EXPECT_NE(stubCalls.find("EndSession\nCloseAdapter Velto VPN\n"), std::string::npos) << stubCalls;
}

TEST_F(WintunAdapter, AFunctionTheSystemLacksIsAClearErrorWithNothingLeftBehind) {
  const struct {
    void (*remove)(NetworkCalls&);
    const char* error;
  } cases[] = {
      {[](NetworkCalls& c) { c.createIpForwardEntry2 = nullptr; },
       "адаптер Wintun не открыт: в этой системе нет функции CreateIpForwardEntry2"},
      {[](NetworkCalls& c) { c.getIpInterfaceEntry = nullptr; },
       "адаптер Wintun не открыт: в этой системе нет функции GetIpInterfaceEntry"},
      {[](NetworkCalls& c) { c.createUnicastIpAddressEntry = nullptr; },
       "адаптер Wintun не открыт: в этой системе нет функции CreateUnicastIpAddressEntry"},
      {[](NetworkCalls& c) { c.getBestInterfaceEx = nullptr; },
       "адаптер Wintun не открыт: в этой системе нет функции GetBestInterfaceEx"},
  };
  // The table is built afresh on each pass, so exactly one function is missing at a time and the
  // error must name that one.
  for (const auto& c : cases) {
    Stub().calls();
    calls = fakeCalls();
    c.remove(calls);
    auto device = openWintunAdapter(io, settings(), L"wintun.dll", calls);
    ASSERT_FALSE(device) << c.error;
    EXPECT_EQ(device.error().text(), c.error);
    const std::string stubCalls = Stub().calls();
    // An empty log means the lack was found before the adapter was created. If the stub was called
    // at all, the adapter must have been closed again.
    if (!stubCalls.empty()) EXPECT_NE(stubCalls.find("CloseAdapter"), std::string::npos) << c.error;
  }
}

TEST_F(WintunAdapter, TheSystemsOwnTableUnderWineFailsClearly) {
  // Wine's iphlpapi lacks several of the functions; on Windows this test
  // would change the computer's network, so it runs under Wine only.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) GTEST_SKIP();
  auto s = settings();
  s.outboundsOnPhysical = false;
  // No library name or call table is passed here, so this goes through the entry point that uses
  // the system's own functions.
  auto device = openAdapter(io, s);
  ASSERT_FALSE(device);
  // Matched without a function name, since which one is found missing first depends on what Wine
  // provides.
  EXPECT_NE(device.error().text().find("в этой системе нет функции"), std::string::npos) << device.error().text();
}

// The trailing backslash is kept, so a file name can be appended directly: C:\t\a.exe gives C:\t\.
std::string programFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  p.resize(p.find_last_of(L'\\') + 1);
  return std::string(p.begin(), p.end());
}

TEST_F(WintunAdapter, AMissingLibraryIsNamedWithItsPath) {
  auto device = openWintunAdapter(io, settings(), L"wintun-missing.dll", calls);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), "адаптер Wintun не открыт: не найден файл " + programFolder() +
                                       "wintun-missing.dll: он должен лежать рядом с программой");
  // The library is loaded before the network is touched, so a missing file leaves nothing to undo.
  EXPECT_TRUE(helperCalls.empty());
}

TEST_F(WintunAdapter, ALibraryForAnotherMachineIsRefusedByName) {
  // Our stand-in with its header claiming another machine.
  const std::string folder = programFolder();
  std::ifstream in(folder + "wintun.dll", std::ios::binary);
  std::vector<char> dll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes at 0x3C and 0x3D are read next, and this keeps them in range.
  ASSERT_GT(dll.size(), 0x40u);
  // A DOS header keeps the offset of the PE header at 0x3C, little-endian. The low two bytes are
  // enough for an offset below 64 KiB.
  const auto pe =
      static_cast<std::uint32_t>(static_cast<unsigned char>(dll[0x3C]) | static_cast<unsigned char>(dll[0x3D]) << 8);
  ASSERT_EQ(peMachine(ByteView(reinterpret_cast<const std::uint8_t*>(dll.data()), dll.size())), kMachineX64);
  // The machine field follows the four-byte PE signature, low byte first. The assertion above has
  // already shown that pe points at a real header, so the patch lands on that field.
  dll[pe + 4] = static_cast<char>(kMachineArm64 & 0xFF);
  dll[pe + 5] = static_cast<char>(kMachineArm64 >> 8);
  {
    // The scope closes the stream, so the whole copy is on disk before the loader opens it.
    std::ofstream out(folder + "wintun-arm64.dll", std::ios::binary | std::ios::trunc);
    out.write(dll.data(), static_cast<std::streamsize>(dll.size()));
  }
  auto device = openWintunAdapter(io, settings(), L"wintun-arm64.dll", calls);
  // Removed before the assertions, since a failed one would return and leave the copy beside the
  // program.
  std::remove((folder + "wintun-arm64.dll").c_str());
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), "адаптер Wintun не открыт: файл " + folder +
                                       "wintun-arm64.dll собран для ARM64, а программа — для x64: нужен "
                                       "wintun.dll для x64");
}

TEST_F(WintunAdapter, PacketsPassBothWays) {
  auto device = open(settings());
  ASSERT_TRUE(device);
  Stub stub;
  const std::vector<BYTE> first{0x45, 0, 0, 20, 1, 2, 3, 4};
  const std::vector<BYTE> second(1500, 0x60);
  std::vector<std::vector<BYTE>> read;
  bool ended = false;
  std::vector<BYTE> buffer(2048);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The loop has no exit of its own: closing the device makes the pending read throw, and
        // that is what sets ended.
        try {
          for (;;) {
            std::size_t n = co_await device->readPacket(asio::buffer(buffer));
            read.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            // Once both came in, the next read waits on the empty ring
            // until the adapter closes.
            if (read.size() == 2) asio::post(io, [&] { device->close(); });
          }
        } catch (const boost::system::system_error&) {
          ended = true;
        }
      },
      asio::detached);
  // The first is waiting before the reader starts; the second arrives while
  // it waits on the event.
  ASSERT_TRUE(stub.inject(first.data(), static_cast<DWORD>(first.size())));
  // poll runs what is ready and returns without waiting: the first packet is read and the
  // coroutine is left suspended in its second read.
  io.poll();
  ASSERT_EQ(read.size(), 1u);
  ASSERT_TRUE(stub.inject(second.data(), static_cast<DWORD>(second.size())));
  // Waiting for the event needs real time, so the context runs in 10 ms slices, 500 at most, which
  // caps a hang at about 5 seconds.
  for (int i = 0; i < 500 && !ended; ++i) io.run_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], first);
  EXPECT_EQ(read[1], second);
}

TEST_F(WintunAdapter, WritesGoToTheSystemUntilTheRingIsFull) {
  auto device = open(settings());
  ASSERT_TRUE(device);
  Stub stub;
  const std::vector<std::uint8_t> packet{0x60, 0, 0, 0, 9, 8, 7};
  EXPECT_TRUE(device->writePacket(packet));
  BYTE out[2048];
  ASSERT_EQ(stub.take(out, sizeof out), static_cast<int>(packet.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + packet.size()), packet);

  stub.setFull(TRUE);
  // A full ring makes the write return false at once, and the packet is dropped rather than
  // queued.
  EXPECT_FALSE(device->writePacket(packet));
  stub.setFull(FALSE);
  // 0x10000 is one byte over the largest packet Wintun takes, 0xFFFF, so the two writes test both
  // sides of the limit.
  EXPECT_FALSE(device->writePacket(std::vector<std::uint8_t>(0x10000, 0x45)));
  EXPECT_TRUE(device->writePacket(std::vector<std::uint8_t>(0xFFFF, 0x45)));
  // take reports the packet's full length, 65535, although out holds 2048 bytes. The -1 after it
  // means an empty ring, so neither refused packet was left behind.
  EXPECT_EQ(stub.take(out, sizeof out), 0xFFFF);
  EXPECT_EQ(stub.take(out, sizeof out), -1);
  device->close();
  EXPECT_FALSE(device->writePacket(packet));
}

}  // namespace
}  // namespace core::tun::win
