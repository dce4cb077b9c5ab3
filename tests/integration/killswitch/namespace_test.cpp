#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "killswitch/killswitch.hpp"
#include "killswitch/nft_firewall.hpp"
#include "killswitch/socket_mark.hpp"
#include "platform/process.hpp"

// The Linux kill switch against the real nft, inside two network namespaces
// of the test's own joined by a veth pair and nothing else: the host's
// firewall and network are never touched, and no traffic can leave.
namespace {

const std::string kIp = "/usr/sbin/ip";
const std::string kNft = "/usr/sbin/nft";

// The test host: a documentation address, outside every range the kill
// switch lets through, and a private one, inside the local-network rule.
const char* kPublicPeer = "198.51.100.2";
const char* kPrivatePeer = "10.77.0.2";
const char* kAdapterAddress = "172.19.0.1";
const char* kPublicPeer6 = "2001:db8:5::2";
const char* kAdapterAddress6 = "fdfe:dcba:9876::1";

platform::ProcessResult ip(const std::vector<std::string>& args) {
  auto r = platform::runProcess(kIp, args);
  return r ? r.value() : platform::ProcessResult{-1, r.error().text()};
}

// Runs `body` inside the namespace `ns` on a thread of its own: setns
// changes only the calling thread, so the test's own thread stays put.
template <typename Body>
void inNamespace(const std::string& ns, Body body) {
  std::thread t([&] {
    int nsFd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return;
    bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
    ::close(nsFd);
    if (entered) body();
  });
  t.join();
}

// An IPv4 or IPv6 socket address for a literal address and port.
sockaddr_storage socketAddress(const char* address, std::uint16_t port, socklen_t& size) {
  sockaddr_storage out{};
  if (std::strchr(address, ':') != nullptr) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a->sin_addr);
    size = sizeof *a;
  }
  return out;
}

// Errno of a UDP datagram from inside `ns` to port 9 of `to`, where nothing
// listens. ECONNREFUSED: the peer answered "port unreachable", so the datagram
// got out. EPERM: the output hook dropped it.
int sendErrno(const std::string& ns, const char* to, const char* from = nullptr, std::uint32_t mark = 0) {
  int result = -1;
  inNamespace(ns, [&] {
    socklen_t peerSize = 0;
    sockaddr_storage peer = socketAddress(to, 9, peerSize);
    int s = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (mark != 0) ::setsockopt(s, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    if (from != nullptr) {
      socklen_t localSize = 0;
      sockaddr_storage local = socketAddress(from, 0, localSize);
      ::bind(s, reinterpret_cast<sockaddr*>(&local), localSize);
    }
    char byte = 'x';
    if (::connect(s, reinterpret_cast<sockaddr*>(&peer), peerSize) != 0 || ::send(s, &byte, 1, 0) != 1) {
      result = errno;
    } else {
      result = ::recv(s, &byte, 1, 0) < 0 ? errno : 0;
    }
    ::close(s);
  });
  return result;
}

// Errno of an unmarked neighbour advertisement, as the kernel sends in
// answer to a router's solicitation, from inside `ns` to `to`; 0 when it got
// out.
int neighbourAdvertErrno(const std::string& ns, const char* to) {
  int result = -1;
  inNamespace(ns, [&] {
    int s = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    socklen_t size = 0;
    sockaddr_storage peer = socketAddress(to, 0, size);
    // Type 136, solicited, for the target 2001:db8:5::1; the kernel fills in
    // the checksum of ICMPv6 raw sockets.
    std::uint8_t advert[24] = {136, 0, 0, 0, 0x40, 0, 0, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 5};
    advert[23] = 1;
    int hops = 255;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    result = ::sendto(s, advert, sizeof advert, 0, reinterpret_cast<sockaddr*>(&peer), size) < 0 ? errno : 0;
    ::close(s);
  });
  return result;
}

class KillSwitchNamespace : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::access(kIp.c_str(), X_OK) != 0 || ::access(kNft.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "needs root, " << kIp << " and " << kNft;
    }
    static std::atomic<int> counter{0};
    std::string base = "veltovpn-ks-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (ip({"netns", "add", base}).exitCode != 0) GTEST_SKIP() << "network namespaces unavailable";
    ns_ = base;
    if (ip({"netns", "add", base + "-peer"}).exitCode != 0) GTEST_SKIP() << "network namespaces unavailable";
    peer_ = base + "-peer";
    // Our side: the veth towards the peer and a TUN device standing in for
    // the tunnel adapter. The peer routes the adapter's subnet back to us. No
    // default route on either side.
    const std::vector<std::vector<std::string>> setup = {
        {"-n", ns_, "link", "set", "lo", "up"},
        {"-n", ns_, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", peer_},
        {"-n", ns_, "addr", "add", "198.51.100.1/24", "dev", "eth0"},
        {"-n", ns_, "addr", "add", "10.77.0.1/24", "dev", "eth0"},
        {"-n", ns_, "link", "set", "eth0", "up"},
        {"-n", ns_, "tuntap", "add", "dev", "tun0", "mode", "tun"},
        {"-n", ns_, "addr", "add", "172.19.0.1/30", "dev", "tun0"},
        {"-n", ns_, "link", "set", "tun0", "up"},
        {"-n", ns_, "addr", "add", "2001:db8:5::1/64", "dev", "eth0", "nodad"},
        {"-n", ns_, "addr", "add", "fdfe:dcba:9876::1/126", "dev", "tun0", "nodad"},
        {"-n", peer_, "link", "set", "lo", "up"},
        {"-n", peer_, "addr", "add", "198.51.100.2/24", "dev", "eth0"},
        {"-n", peer_, "addr", "add", "10.77.0.2/24", "dev", "eth0"},
        {"-n", peer_, "link", "set", "eth0", "up"},
        {"-n", peer_, "route", "add", "172.19.0.0/30", "via", "198.51.100.1"},
        {"-n", peer_, "addr", "add", "2001:db8:5::2/64", "dev", "eth0", "nodad"},
        {"-n", peer_, "route", "add", "fdfe:dcba:9876::/126", "via", "2001:db8:5::1"},
    };
    for (const auto& args : setup) {
      auto r = ip(args);
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
  }

  void TearDown() override {
    if (!peer_.empty()) ip({"netns", "del", peer_});
    if (!ns_.empty()) ip({"netns", "del", ns_});
  }

  // nft inside our namespace, the way the service runs it on the host.
  killswitch::NftFirewall firewall() {
    return killswitch::NftFirewall([ns = ns_](const std::vector<std::string>& args, std::string_view input) {
      std::vector<std::string> full{"netns", "exec", ns, kNft};
      full.insert(full.end(), args.begin(), args.end());
      return killswitch::toolRun(platform::runProcess(kIp, full, input));
    });
  }

  platform::ProcessResult listTable() { return ip({"netns", "exec", ns_, kNft, "list", "table", "inet", "veltovpn"}); }

  std::string ns_, peer_;
  diag::Log log_;
  journal::Journal journal_{log_};
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(KillSwitchNamespace, EnableBlocksAllButTheAllowancesAndCleanupTakesItDown) {
  ASSERT_EQ(sendErrno(ns_, kPublicPeer), ECONNREFUSED) << "the peer must be reachable before";
  ASSERT_EQ(sendErrno(ns_, kPublicPeer6), ECONNREFUSED) << "over IPv6 too";

  auto tool = firewall();
  killswitch::KillSwitch ks(tool, journal_);
  const std::vector<std::string> adapter{kAdapterAddress, "fdfe:dcba:9876::1"};
  ASSERT_FALSE(ks.Enable("/opt/Velto VPN/veltovpn-service", adapter));
  ASSERT_FALSE(ks.Enable("/opt/Velto VPN/veltovpn-service", adapter));

  // Enabled twice, every rule is there once.
  auto table = listTable();
  ASSERT_EQ(table.exitCode, 0) << table.output;
  for (const std::string line : {
           "type filter hook output priority filter; policy drop;",
           "oifname \"lo\" accept",
           "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept",
           "meta mark 0x76656c74 accept comment \"Velto VPN — служба\"",
           "ip saddr 172.19.0.1 accept comment \"Velto VPN — адаптер\"",
           "ip6 saddr fdfe:dcba:9876::1 accept comment \"Velto VPN — адаптер\"",
           "fib daddr type { local, broadcast } accept comment \"Velto VPN — локальная сеть\"",
           "udp sport 68 udp dport 67 accept comment \"Velto VPN — локальная сеть\"",
           "udp sport 546 udp dport 547 accept comment \"Velto VPN — локальная сеть\"",
           "ip6 daddr { fe80::/10, ff00::/8 } accept comment \"Velto VPN — локальная сеть\"",
       }) {
    EXPECT_EQ(count(table.output, line), 1u) << line << "\nin\n" << table.output;
  }
  EXPECT_EQ(count(table.output, "accept comment"), 8u) << table.output;
  EXPECT_EQ(count(table.output, "10.0.0.0/8"), 1u);
  EXPECT_EQ(count(table.output, "255.255.255.255"), 1u);

  EXPECT_EQ(sendErrno(ns_, kPublicPeer), EPERM);
  EXPECT_EQ(sendErrno(ns_, kPublicPeer, nullptr, killswitch::kServiceSocketMark), ECONNREFUSED);
  EXPECT_EQ(sendErrno(ns_, kPublicPeer, kAdapterAddress), ECONNREFUSED);
  EXPECT_EQ(sendErrno(ns_, kPrivatePeer), ECONNREFUSED);
  // IPv6 the same way, and the neighbour discovery its next hop needs.
  EXPECT_EQ(sendErrno(ns_, kPublicPeer6), EPERM);
  EXPECT_EQ(sendErrno(ns_, kPublicPeer6, nullptr, killswitch::kServiceSocketMark), ECONNREFUSED);
  EXPECT_EQ(sendErrno(ns_, kPublicPeer6, kAdapterAddress6), ECONNREFUSED);
  EXPECT_EQ(neighbourAdvertErrno(ns_, kPublicPeer6), 0);

  // A fresh start of the service finds the leftover and takes it down whole.
  journal::Journal next(log_);
  killswitch::KillSwitch restarted(tool, next);
  EXPECT_FALSE(restarted.Cleanup());
  auto lines = next.Read();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("! нашёл брошенный запрет защиты от утечки — снимаю"), std::string::npos);
  EXPECT_NE(lines[1].find("защита от утечки выключена"), std::string::npos);
  EXPECT_NE(listTable().exitCode, 0) << "the table must be gone";
  EXPECT_EQ(sendErrno(ns_, kPublicPeer), ECONNREFUSED);

  EXPECT_FALSE(restarted.Cleanup());
  EXPECT_EQ(next.Read().size(), 2u);
}

TEST_F(KillSwitchNamespace, DisableWithoutEnableLeavesNoTable) {
  auto tool = firewall();
  killswitch::KillSwitch ks(tool, journal_);
  EXPECT_FALSE(ks.Disable());
  EXPECT_NE(listTable().exitCode, 0);
  EXPECT_EQ(sendErrno(ns_, kPublicPeer), ECONNREFUSED);
}

TEST_F(KillSwitchNamespace, FailedEnableLeavesThePolicyAlone) {
  // The adapter list is refused, so the service rule stays and nothing blocks.
  auto tool = firewall();
  killswitch::KillSwitch ks(tool, journal_);
  auto err = ks.Enable("/opt/veltovpn-service", {"not an address"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text().rfind("netsh advfirewall firewall add rule name=Velto VPN — адаптер", 0), 0u) << err->text();
  auto table = listTable();
  EXPECT_NE(table.output.find("policy accept;"), std::string::npos) << table.output;
  EXPECT_EQ(sendErrno(ns_, kPublicPeer), ECONNREFUSED);
  EXPECT_FALSE(ks.Cleanup());
  EXPECT_NE(listTable().exitCode, 0);
}

}  // namespace
