#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tun/dns_setup.hpp"
#include "core/tun/wintun_library.hpp"

namespace core::tun {
namespace {

using Args = std::vector<std::string>;

TEST(DnsSetup, InterfaceSettingsFromBuild19041WhenTheSystemHasThem) {
  const struct {
    std::uint32_t build;
    bool present;
    DnsMethod method;
  } cases[] = {
      {19041, true, DnsMethod::InterfaceSettings},
      {22631, true, DnsMethod::InterfaceSettings},
      {19040, true, DnsMethod::Netsh},
      {17763, true, DnsMethod::Netsh},
      {22631, false, DnsMethod::Netsh},
      {0, false, DnsMethod::Netsh},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDnsMethod(c.build, c.present), c.method) << c.build;
}

TEST(DnsSetup, ServersJoinedWithCommas) {
  EXPECT_EQ(joinServers({}), "");
  EXPECT_EQ(joinServers({"1.1.1.1"}), "1.1.1.1");
  EXPECT_EQ(joinServers({"1.1.1.1", "8.8.8.8"}), "1.1.1.1,8.8.8.8");
}

TEST(DnsSetup, NetshSetsTheFirstServerAndAddsTheRestInOrder) {
  EXPECT_TRUE(netshDnsCommands(12, false, {}).empty());
  EXPECT_EQ(netshDnsCommands(12, false, {"1.1.1.1", "8.8.8.8", "9.9.9.9"}),
            (std::vector<Args>{
                {"interface", "ipv4", "set", "dnsservers", "name=12", "source=static", "address=1.1.1.1",
                 "register=none", "validate=no"},
                {"interface", "ipv4", "add", "dnsservers", "name=12", "address=8.8.8.8", "index=2", "validate=no"},
                {"interface", "ipv4", "add", "dnsservers", "name=12", "address=9.9.9.9", "index=3", "validate=no"},
            }));
  EXPECT_EQ(netshDnsCommands(3, true, {"2606:4700:4700::1111"}),
            (std::vector<Args>{{"interface", "ipv6", "set", "dnsservers", "name=3", "source=static",
                                "address=2606:4700:4700::1111", "register=none", "validate=no"}}));
}

// A DOS header pointing at a PE header at `peAt` with `machine`.
Bytes peFile(std::uint32_t peAt, std::uint16_t machine, std::size_t size = 512) {
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  for (int i = 0; i < 4; ++i) b[0x3C + i] = static_cast<std::uint8_t>(peAt >> (8 * i));
  if (peAt + 6 <= size) {
    b[peAt] = 'P';
    b[peAt + 1] = 'E';
    b[peAt + 4] = static_cast<std::uint8_t>(machine & 0xFF);
    b[peAt + 5] = static_cast<std::uint8_t>(machine >> 8);
  }
  return b;
}

TEST(WintunLibrary, MachineReadFromThePeHeader) {
  EXPECT_EQ(peMachine(peFile(0x80, kMachineX64)), kMachineX64);
  EXPECT_EQ(peMachine(peFile(0xF8, kMachineArm64)), kMachineArm64);
  EXPECT_EQ(peMachine(peFile(506, kMachineX86)), kMachineX86);  // header ends with the data
  Bytes notMz = peFile(0x80, kMachineX64);
  notMz[0] = 'N';
  Bytes notPe = peFile(0x80, kMachineX64);
  notPe[0x81] = 'F';
  const Bytes cases[] = {
      {},
      Bytes{'M', 'Z'},
      notMz,
      notPe,
      peFile(507, kMachineX64),         // machine cut off
      peFile(0xFFFFFFF0, kMachineX64),  // offset past the end, and overflowing
      peFile(0x80, kMachineX64, 0x40),  // only the DOS header
  };
  for (const auto& c : cases) EXPECT_FALSE(peMachine(c)) << c.size();
}

TEST(WintunLibrary, TextsNameTheFileAndBothMachines) {
  EXPECT_EQ(missingLibraryText("C:\\Program Files\\Velto VPN\\wintun.dll"),
            "не найден файл C:\\Program Files\\Velto VPN\\wintun.dll: он должен лежать рядом с программой");
  EXPECT_EQ(wrongMachineText("C:\\v\\wintun.dll", kMachineX64, kMachineArm64),
            "файл C:\\v\\wintun.dll собран для x64, а программа — для ARM64: нужен wintun.dll для ARM64");
  EXPECT_EQ(wrongMachineText("w.dll", 0x1234, kMachineX64),
            "файл w.dll собран для 0x1234, а программа — для x64: нужен wintun.dll для x64");
  EXPECT_EQ(missingExportText("w.dll", "WintunSendPacket"), "в файле w.dll нет функции WintunSendPacket");
}

}  // namespace
}  // namespace core::tun
