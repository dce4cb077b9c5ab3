#include "core/tun/routes/policy_routes.hpp"

#include <cctype>
#include <cstdio>

#include "core/routing/ip_prefix.hpp"

namespace core::tun::routes {
namespace {

std::string number(std::uint32_t n) { return std::to_string(n); }

std::string hexMark(std::uint32_t mark) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mark));
  return text;
}

// The rules of one family, each as the words that both add and delete it.
std::vector<Command> rules(std::uint32_t mark) {
  const std::string table = number(kRouteTable), marked = hexMark(mark);
  std::vector<Command> out{{"fwmark", marked, "table", "main", "priority", number(kMarkedRulePriority)}};
  for (const char* protocol : {"udp", "tcp"}) {
    out.push_back({"ipproto", protocol, "dport", "53", "table", table, "priority", number(kDnsRulePriority)});
  }
  out.push_back({"table", "main", "suppress_prefixlength", "0", "priority", number(kLocalRulePriority)});
  out.push_back({"not", "fwmark", marked, "table", table, "priority", number(kTunnelRulePriority)});
  return out;
}

Command prefixed(std::vector<std::string> head, const Command& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The family of a prefix as `ip` will read it, or nothing when the text is
// not an address with an optional length.
std::optional<bool> prefixIsV6(std::string_view text) {
  auto prefix = routing::parseIpPrefix(text);
  if (!prefix) return std::nullopt;
  bool written6 = text.find(':') != std::string_view::npos;
  // An IPv4-mapped prefix reads as IPv4 here but as IPv6 to `ip`.
  if (prefix->base.v6 != written6) return std::nullopt;
  return written6;
}

}  // namespace

std::string interfaceName(std::string_view adapterName) {
  std::string name;
  for (unsigned char c : adapterName) {
    if (name.size() == 15) break;
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') name += static_cast<char>(std::tolower(c));
  }
  // "." and ".." are names of folders under /proc/sys/net, not of devices.
  if (name.find_first_not_of('.') == std::string::npos) return "veltovpn";
  return name;
}

base::Result<std::vector<Batch>> setupBatches(std::string_view interface, const AdapterSettings& settings, bool ipv6) {
  const std::string dev(interface);
  Batch v4{false, {}}, v6{true, {}};
  v4.lines.push_back({"link", "set", "dev", dev, "mtu", number(static_cast<std::uint32_t>(settings.mtu)), "up"});

  auto sort = [&](const std::vector<std::string>& prefixes, const char* what, auto&& line) -> base::MaybeError {
    for (const auto& p : prefixes) {
      auto isV6 = prefixIsV6(p);
      if (!isV6) return base::Error(std::string(what) + ": не адрес: " + p);
      if (*isV6 && !ipv6) continue;
      (*isV6 ? v6 : v4).lines.push_back(line(p, *isV6));
    }
    return std::nullopt;
  };
  // Without duplicate address detection the IPv6 address works at once
  // instead of a second later; nothing else is on this link anyway.
  if (auto err = sort(settings.gateway, "адрес адаптера", [&](const std::string& p, bool isV6) {
        Command c{"addr", "add", p, "dev", dev};
        if (isV6) c.push_back("nodad");
        return c;
      }))
    return *err;
  bool routes4 = false, routes6 = false;
  if (auto err = sort(settings.routes, "маршрут в адаптер", [&](const std::string& p, bool isV6) {
        (isV6 ? routes6 : routes4) = true;
        return Command{"route", "add", p, "dev", dev, "table", number(kRouteTable)};
      }))
    return *err;

  if ((routes4 || routes6) && (!settings.outboundsOnPhysical || settings.socketMark == 0)) {
    // Without a mark to tell them apart, the core's own connections to the
    // server would be routed back into the adapter.
    return base::Error("маршруты в адаптер без метки сокетов ядра замкнули бы его трафик на себя");
  }
  for (auto [batch, wanted] : {std::pair{&v4, routes4}, std::pair{&v6, routes6}}) {
    if (!wanted) continue;
    for (const auto& rule : rules(settings.socketMark)) batch->lines.push_back(prefixed({"rule", "add"}, rule));
  }
  std::vector<Batch> out{std::move(v4)};
  if (!v6.lines.empty()) out.push_back(std::move(v6));
  return out;
}

std::vector<Batch> removalBatches(bool ipv6) {
  std::vector<Batch> out;
  for (bool v6 : {false, true}) {
    if (v6 && !ipv6) continue;
    Batch b{v6, {}};
    // The mark in a rule we left is the one this build uses; the words must
    // match for `ip rule del` to find it, except for the mark itself, which
    // deleting by table and priority ignores when it is left out.
    for (const auto& rule : rules(0)) {
      Command del{"rule", "del"};
      for (std::size_t i = 0; i < rule.size(); ++i) {
        if (rule[i] == "not") continue;
        if (rule[i] == "fwmark") {
          ++i;
          continue;
        }
        del.push_back(rule[i]);
      }
      b.lines.push_back(std::move(del));
    }
    b.lines.push_back({"route", "flush", "table", number(kRouteTable)});
    out.push_back(std::move(b));
  }
  return out;
}

std::string batchText(const std::vector<Command>& lines) {
  std::string text;
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i) text += ' ';
      text += line[i];
    }
    text += '\n';
  }
  return text;
}

}  // namespace core::tun::routes
