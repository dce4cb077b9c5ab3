/*
 * Configures one network interface, known by its LUID, through a table of IP helper pointers, and
 * reads the system's default routes. The set-up runs in a fixed order: interface parameters for
 * each family, then addresses, routes and DNS servers. The first step finds out whether a family
 * is present, and the later steps leave an absent one out. Rows that were really created are kept
 * in two lists, and undoing deletes exactly those. The route queries at the end keep no state and
 * report failure as an empty result.
 */
#include "core/tun/win/interface_setup.hpp"

#include <cstring>

#include "core/tun/dns_setup.hpp"
#include "platform/win/wide.hpp"

namespace core::tun::win {

namespace {

// Ahead of the physical interfaces (Windows' automatic metrics start at 5 and
// grow for slower links), so that the system asks the adapter's DNS servers
// first.
constexpr ULONG kInterfaceMetric = 1;

// Zeroing the whole union first leaves port, flow information and scope at 0. The address bytes
// are copied as they are stored, so they must already be in network order: the first 4 for IPv4,
// all 16 for IPv6.
SOCKADDR_INET socketAddress(const routing::IpAddress& a) {
  SOCKADDR_INET s{};
  if (a.v6) {
    s.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&s.Ipv6.sin6_addr, a.bytes.data(), 16);
  } else {
    s.Ipv4.sin_family = AF_INET;
    std::memcpy(&s.Ipv4.sin_addr, a.bytes.data(), 4);
  }
  return s;
}

base::Error failed(const std::string& what, DWORD code) { return platform::win::codeError(what, code); }

}  // namespace

// A failure part way leaves the rows created so far in the system, so they are deleted before the
// error goes out. If the third route fails, the two routes before it and the new addresses are
// removed; MTU and metric are not put back.
base::MaybeError InterfaceSetup::apply(const AdapterPlan& plan) {
  auto e = applyAll(plan);
  if (e) undo();
  return e;
}

base::MaybeError InterfaceSetup::applyAll(const AdapterPlan& plan) {
  bool v4Present = false;
  bool v6Present = false;
  if (plan.hasV4)
    if (auto e = setInterface(AF_INET, plan.mtu, v4Present)) return e;
  if (plan.hasV6)
    if (auto e = setInterface(AF_INET6, plan.mtu, v6Present)) return e;
  for (const auto& a : plan.addresses) {
    // The flag tested is that of the prefix's own family. It is also false when the plan lacks the
    // family, since setInterface was then never called for it.
    if (a.base.v6 ? !v6Present : !v4Present) continue;
    if (auto e = addAddress(a)) return e;
  }
  for (const auto& r : plan.routes) {
    if (r.base.v6 ? !v6Present : !v4Present) continue;
    if (auto e = addRoute(r)) return e;
  }
  return setDns(plan, v6Present);
}

// MTU and metric of one family's interface. A family switched off on this
// computer has no interface there: it is left out, and with it its
// addresses, routes and servers (nothing of that family can pass anyway).
base::MaybeError InterfaceSetup::setInterface(ADDRESS_FAMILY family, int mtu, bool& present) {
  if (!calls_->initializeIpInterfaceEntry) return missingFunction("InitializeIpInterfaceEntry");
  if (!calls_->getIpInterfaceEntry) return missingFunction("GetIpInterfaceEntry");
  if (!calls_->setIpInterfaceEntry) return missingFunction("SetIpInterfaceEntry");
  const std::string name = family == AF_INET6 ? "IPv6" : "IPv4";
  MIB_IPINTERFACE_ROW row;
  calls_->initializeIpInterfaceEntry(&row);
  row.Family = family;
  row.InterfaceLuid = luid_;
  // The current row is read first because the set call takes a whole row: fields not changed below
  // go back with the values they had.
  DWORD code = calls_->getIpInterfaceEntry(&row);
  // Success with `present` still false, which is what makes applyAll skip the family.
  if (code == ERROR_NOT_FOUND) return std::nullopt;
  if (code != NO_ERROR) return failed("параметры интерфейса " + name + " не прочитаны", code);
  row.NlMtu = static_cast<ULONG>(mtu);
  // A fixed metric takes effect only with the automatic one switched off.
  row.UseAutomaticMetric = FALSE;
  row.Metric = kInterfaceMetric;
  // SetIpInterfaceEntry refuses an IPv4 row that carries a site prefix.
  if (family == AF_INET) row.SitePrefixLength = 0;
  code = calls_->setIpInterfaceEntry(&row);
  if (code != NO_ERROR) return failed("параметры интерфейса " + name + " не установлены", code);
  present = true;
  return std::nullopt;
}

base::MaybeError InterfaceSetup::addAddress(const routing::IpPrefix& prefix) {
  if (!calls_->initializeUnicastIpAddressEntry) return missingFunction("InitializeUnicastIpAddressEntry");
  if (!calls_->createUnicastIpAddressEntry) return missingFunction("CreateUnicastIpAddressEntry");
  MIB_UNICASTIPADDRESS_ROW row;
  calls_->initializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid = luid_;
  row.Address = socketAddress(prefix.base);
  row.OnLinkPrefixLength = static_cast<UINT8>(prefix.length);
  // Marks the address as usable at once, without the wait for duplicate address detection.
  row.DadState = IpDadStatePreferred;
  const DWORD code = calls_->createUnicastIpAddressEntry(&row);
  // An address that is already there is good enough, but it is not recorded: undo must not delete
  // what this object did not create. addRoute follows the same rule.
  if (code == ERROR_OBJECT_ALREADY_EXISTS) return std::nullopt;
  if (code != NO_ERROR) return failed("адрес адаптера не назначен", code);
  addresses_.push_back(row);
  return std::nullopt;
}

base::MaybeError InterfaceSetup::addRoute(const routing::IpPrefix& prefix) {
  if (!calls_->initializeIpForwardEntry) return missingFunction("InitializeIpForwardEntry");
  if (!calls_->createIpForwardEntry2) return missingFunction("CreateIpForwardEntry2");
  MIB_IPFORWARD_ROW2 row;
  calls_->initializeIpForwardEntry(&row);
  row.InterfaceLuid = luid_;
  row.DestinationPrefix.Prefix = socketAddress(prefix.base);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(prefix.length);
  // On-link: the adapter is a point-to-point link with no next hop.
  std::memset(&row.NextHop, 0, sizeof row.NextHop);
  // Set after the memset, which clears the family too. A zero address with a valid family is what
  // marks the route as on-link.
  row.NextHop.si_family = prefix.base.v6 ? AF_INET6 : AF_INET;
  // Windows adds the route's metric to the interface's, so these routes rank at 0 + 1 = 1.
  row.Metric = 0;
  const DWORD code = calls_->createIpForwardEntry2(&row);
  if (code == ERROR_OBJECT_ALREADY_EXISTS) return std::nullopt;
  if (code != NO_ERROR) return failed("маршрут в адаптер не добавлен", code);
  routes_.push_back(row);
  return std::nullopt;
}

base::MaybeError InterfaceSetup::setDns(const AdapterPlan& plan, bool v6Present) {
  struct Family {
    bool v6;
    const std::vector<std::string>& servers;
  };
  // Family holds references, so this empty list has to be a named variable that lives as long as
  // `families`. Both arms of the conditional below are const lvalues, so no temporary copy is
  // made.
  const std::vector<std::string> none;
  const Family families[] = {{false, plan.dnsV4}, {true, v6Present ? plan.dnsV6 : none}};
  // Leaves before any function is looked for, so a system without the DNS calls is no error when
  // there is nothing to set. With no IPv4 servers, one IPv6 server and IPv6 absent, this returns
  // success.
  if (plan.dnsV4.empty() && (!v6Present || plan.dnsV6.empty())) return std::nullopt;
  if (chooseDnsMethod(calls_->windowsBuild, calls_->setInterfaceDnsSettings != nullptr) ==
      DnsMethod::InterfaceSettings) {
    if (!calls_->convertInterfaceLuidToGuid) return missingFunction("ConvertInterfaceLuidToGuid");
    GUID guid{};
    DWORD code = calls_->convertInterfaceLuidToGuid(&luid_, &guid);
    if (code != NO_ERROR) return failed("DNS-серверы адаптера не назначены", code);
    for (const auto& f : families) {
      if (f.servers.empty()) continue;
      // The settings carry a bare, non-const pointer, so the text needs a named, writable string
      // that outlives the call.
      std::wstring servers = platform::win::widen(joinServers(f.servers));
      DnsInterfaceSettings settings{};
      settings.Version = kDnsSettingsVersion1;
      // The flags tell the system which fields count and for which family: 0x2 for IPv4, 0x2 | 0x1
      // = 0x3 for IPv6. The fields left at zero are not applied.
      settings.Flags = kDnsSettingNameServer | (f.v6 ? kDnsSettingIpv6 : 0);
      settings.NameServer = servers.data();
      code = calls_->setInterfaceDnsSettings(guid, &settings);
      if (code != NO_ERROR) return failed("DNS-серверы адаптера не назначены", code);
    }
    return std::nullopt;
  }
  // The netsh way names the interface by index, not by GUID. The commands run one after another
  // and the first failure ends the set-up.
  if (!calls_->convertInterfaceLuidToIndex) return missingFunction("ConvertInterfaceLuidToIndex");
  NET_IFINDEX index = 0;
  if (DWORD code = calls_->convertInterfaceLuidToIndex(&luid_, &index); code != NO_ERROR)
    return failed("DNS-серверы адаптера не назначены", code);
  for (const auto& f : families)
    for (const auto& args : netshDnsCommands(index, f.v6, f.servers))
      if (auto e = calls_->netsh(args)) return e->wrap("DNS-серверы адаптера не назначены");
  return std::nullopt;
}

// Deletes in reverse order of creation, routes before the addresses. Results are ignored, so one
// failed deletion does not stop the others. Clearing the lists makes a second call do nothing.
void InterfaceSetup::undo() {
  if (calls_->deleteIpForwardEntry2)
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) calls_->deleteIpForwardEntry2(&*it);
  if (calls_->deleteUnicastIpAddressEntry)
    for (auto it = addresses_.rbegin(); it != addresses_.rend(); ++it) calls_->deleteUnicastIpAddressEntry(&*it);
  routes_.clear();
  addresses_.clear();
}

std::optional<std::uint32_t> bestInterface(const NetworkCalls& calls, ADDRESS_FAMILY family) {
  if (!calls.getBestInterfaceEx) return std::nullopt;
  // The unspecified address matches nothing but default routes: their
  // interface is the physical one the core's own traffic must leave by.
  SOCKADDR_INET any{};
  any.si_family = family;
  DWORD index = 0;
  // Index 0 belongs to no interface, so it counts as no answer even when the call succeeds.
  if (calls.getBestInterfaceEx(reinterpret_cast<sockaddr*>(&any), &index) != NO_ERROR || index == 0)
    return std::nullopt;
  return index;
}

std::vector<DefaultRoute> defaultRoutesBeside(const NetworkCalls& calls, const NET_LUID& adapter) {
  std::vector<DefaultRoute> found;
  // All four functions are checked before the table is fetched, so it is never obtained without a
  // way to free it.
  if (!calls.getIpForwardTable2 || !calls.freeMibTable || !calls.initializeIpInterfaceEntry ||
      !calls.getIpInterfaceEntry)
    return found;
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (calls.getIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) return found;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& route = table->Table[i];
    if (route.DestinationPrefix.PrefixLength != 0 || route.InterfaceLuid.Value == adapter.Value) continue;
    MIB_IPINTERFACE_ROW link;
    calls.initializeIpInterfaceEntry(&link);
    link.Family = route.DestinationPrefix.Prefix.si_family;
    link.InterfaceLuid = route.InterfaceLuid;
    // A route the system keeps for an unplugged cable or a lost Wi-Fi leads nowhere.
    if (calls.getIpInterfaceEntry(&link) != NO_ERROR || !link.Connected) continue;
    // The sum of both metrics is what Windows ranks routes by. It is widened before adding, so
    // 4294967295 + 1 gives 4294967296 instead of wrapping to 0.
    found.push_back({route.DestinationPrefix.Prefix.si_family == AF_INET6, route.InterfaceIndex,
                     std::uint64_t{route.Metric} + link.Metric});
  }
  // Freed only after the loop, because `route` refers into the table; the entries in `found` are
  // copies.
  calls.freeMibTable(table);
  return found;
}

}  // namespace core::tun::win
