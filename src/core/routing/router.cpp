/*
 * Compiles routing rules once, then picks an outbound tag for each connection. Creation stops at
 * the first rule that cannot be read. Routing parses the destination host once and walks the rules
 * in their given order, so the first match wins and the fallback applies when none does. Within a
 * rule every condition present must hold, while one matching value is enough for each condition.
 */
#include "core/routing/router.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace core::routing {
namespace {

// The comma-separated items of a list, each trimmed; empty items stay in so
// that "53,,443" is refused rather than read as something else.
std::vector<std::string_view> splitList(std::string_view text) {
  std::vector<std::string_view> items;
  while (true) {
    std::size_t comma = text.find(',');
    items.push_back(text::trimBlanks(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

std::optional<std::uint16_t> readPort(std::string_view s) {
  // Five digits keep the value at 99999 or less, so it cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

base::MaybeError readPorts(std::string_view text, std::vector<std::pair<std::uint16_t, std::uint16_t>>& out) {
  for (std::string_view item : splitList(text)) {
    std::size_t dash = item.find('-');
    auto first = readPort(text::trimBlanks(item.substr(0, dash)));
    // A single port becomes a range with equal ends: "443" gives 443 to 443. An open range such as
    // "-80" fails because one side is empty, and "90-80" because it runs backwards.
    auto last = dash == std::string_view::npos ? first : readPort(text::trimBlanks(item.substr(dash + 1)));
    if (!first || !last || *first > *last)
      return base::Error("неверный порт или диапазон \"" + std::string(item) + "\"");
    out.emplace_back(*first, *last);
  }
  return std::nullopt;
}

}  // namespace

base::Result<Router> Router::create(const std::vector<Rule>& rules, std::string fallbackOutbound) {
  Router r;
  r.fallback_ = std::move(fallbackOutbound);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    auto compiled = compile(rules[i]);
    // Rules are numbered from 1 in messages, and one bad rule refuses the whole set.
    if (!compiled) return compiled.error().wrap("правило " + std::to_string(i + 1));
    r.rules_.push_back(std::move(*compiled));
  }
  return r;
}

base::Result<Router::CompiledRule> Router::compile(const Rule& rule) {
  CompiledRule c;
  if (rule.outboundTag.empty()) return base::Error("нет outboundTag");
  c.outboundTag = rule.outboundTag;
  c.inboundTags = rule.inboundTag;
  // An empty list leaves c.domains unset, which means no domain condition; an empty matcher would
  // instead match no name at all.
  if (!rule.domain.empty()) {
    auto domains = DomainMatcher::create(rule.domain);
    if (!domains) return domains.error().wrap("domain");
    c.domains = std::move(*domains);
  }
  for (const std::string& text : rule.ip) {
    auto prefix = parseIpPrefix(text);
    if (!prefix) return base::Error("ip: неверный адрес или префикс \"" + text + "\"");
    c.prefixes.push_back(*prefix);
  }
  if (!rule.port.empty()) {
    if (auto err = readPorts(rule.port, c.ports)) return err->wrap("port");
  }
  if (!rule.network.empty()) {
    // Both are cleared so that the list narrows the rule: "tcp" alone leaves udp off. The names
    // are case-sensitive.
    c.tcp = c.udp = false;
    for (std::string_view item : splitList(rule.network)) {
      if (item == "tcp") {
        c.tcp = true;
      } else if (item == "udp") {
        c.udp = true;
      } else {
        return base::Error("network: неизвестная сеть \"" + std::string(item) + "\"");
      }
    }
  }
  return c;
}

bool Router::matches(const CompiledRule& rule, const RouteInput& in, const Destination& to) {
  if (!rule.inboundTags.empty() &&
      std::find(rule.inboundTags.begin(), rule.inboundTags.end(), in.inboundTag) == rule.inboundTags.end())
    return false;
  if (!(in.network == Network::tcp ? rule.tcp : rule.udp)) return false;
  if (!rule.ports.empty() && std::none_of(rule.ports.begin(), rule.ports.end(), [&](const auto& range) {
        return in.port >= range.first && in.port <= range.second;
      }))
    return false;
  if (!rule.prefixes.empty()) {
    auto hit = [&](const IpPrefix& p) {
      return p.contains(*to.address) || (to.embeddedV4 && p.contains(*to.embeddedV4));
    };
    // A host that is a name never meets an ip condition, as no lookup is made here. Checking
    // to.address first also protects the dereference in hit.
    if (!to.address || std::none_of(rule.prefixes.begin(), rule.prefixes.end(), hit)) return false;
  }
  if (rule.domains) {
    // A literal address is not tested as a name; otherwise the keyword "10" would match 10.0.0.1.
    bool byHost = !to.address && rule.domains->matches(in.host);
    bool bySniffed = in.sniffedName && rule.domains->matches(*in.sniffedName);
    // With the name hidden and only an address known, any domain condition counts as met, so the
    // first such rule whose other conditions hold takes the connection.
    bool hidden = in.nameHidden && to.address;
    if (!byHost && !bySniffed && !hidden) return false;
  }
  return true;
}

// The returned reference points into this router and is valid only while the router lives.
const std::string& Router::route(const RouteInput& in) const {
  Destination to;
  to.address = parseHostAddress(in.host);
  if (to.address) to.embeddedV4 = embeddedIPv4(*to.address);
  for (const CompiledRule& rule : rules_)
    if (matches(rule, in, to)) return rule.outboundTag;
  return fallback_;
}

}  // namespace core::routing
