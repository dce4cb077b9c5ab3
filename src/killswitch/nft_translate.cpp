#include "killswitch/nft_translate.hpp"

#include <cstdio>
#include <map>

#include "base/text.hpp"
#include "common/json_fields.hpp"
#include "common/json_parse.hpp"
#include "killswitch/ip_text.hpp"
#include "killswitch/socket_mark.hpp"

namespace killswitch::nft {
namespace {

const std::string kTable = "inet veltovpn";
const std::string kChain = "inet veltovpn output";
const std::string kNeighbourDiscovery = "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert }";

std::string chainLine(std::string_view policy) {
  // Without a policy, an existing chain keeps its own and a new one accepts.
  std::string line = "add chain " + kChain + " { type filter hook output priority filter; ";
  if (!policy.empty()) line += "policy " + std::string(policy) + "; ";
  return line + "}\n";
}

// Loopback, and IPv6 neighbour discovery: without its answers to a router's
// global address the next hop towards the server is lost, and with it the
// tunnel's own IPv6 connection (the Windows firewall's core networking rules
// let it through the same way).
std::string createTable(std::string_view policy) {
  return "add table " + kTable + "\n" + chainLine(policy) + "add rule " + kChain + " oifname \"lo\" accept\n" +
         "add rule " + kChain + " " + kNeighbourDiscovery + " accept\n";
}

// Adding and deleting in one transaction leaves no table whether or not there
// was one, and still fails when nft cannot do anything at all.
std::string removeTable() { return "add table " + kTable + "\ndelete table " + kTable + "\n"; }

std::string markMatch() {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(kServiceSocketMark));
  return std::string("meta mark ") + hex;
}

Step answered(std::string script, std::string output) { return {std::move(script), {true, std::move(output)}}; }
Step refused(std::string output) { return {"", {false, std::move(output)}}; }
// netsh's answer, and non-zero exit code, when no rule has the name.
const char kNoSuchRule[] = "нет правил, подходящих под условия";

std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    std::size_t at = s.find(separator);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s = s.substr(at + 1);
  }
}

// The name becomes an nft comment in double quotes, which has no escapes.
bool usableName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// The matches of an address list, one per family plus one per keyword.
base::Result<std::vector<std::string>> addressMatches(std::string_view list, std::string_view direction,
                                                      bool keywords) {
  std::vector<std::string> matches, v4, v6;
  for (const auto& item : split(list, ',')) {
    if (keywords && item == "localsubnet") {
      matches.push_back("fib daddr type { local, broadcast }");
    } else if (keywords && item == "dhcp") {
      matches.push_back("udp sport 68 udp dport 67");
      matches.push_back("udp sport 546 udp dport 547");
    } else if (auto family = addressFamily(item)) {
      (*family == IpFamily::v4 ? v4 : v6).push_back(item);
    } else {
      return base::Error("не адрес: " + item);
    }
  }
  std::string dir(direction);
  if (!v4.empty()) matches.push_back("ip " + dir + " { " + text::join(v4, ", ") + " }");
  if (!v6.empty()) matches.push_back("ip6 " + dir + " { " + text::join(v6, ", ") + " }");
  return matches;
}

// "add rule" options: key=value pairs, each key once.
base::Result<std::map<std::string, std::string>> options(const std::vector<std::string>& args, std::size_t from) {
  std::map<std::string, std::string> opts;
  for (std::size_t i = from; i < args.size(); ++i) {
    std::size_t eq = args[i].find('=');
    if (eq == std::string::npos || !opts.emplace(args[i].substr(0, eq), args[i].substr(eq + 1)).second) {
      return base::Error("не понимаю параметр " + args[i]);
    }
  }
  return opts;
}

// The allowance an "add rule" describes, as nft matches; each becomes one rule.
base::Result<std::vector<std::string>> allowance(std::map<std::string, std::string> opts) {
  static constexpr std::pair<const char*, const char*> kFixed[] = {
      {"dir", "out"}, {"action", "allow"}, {"enable", "yes"}, {"profile", "any"}};
  for (auto [key, value] : kFixed) {
    auto it = opts.find(key);
    if (it == opts.end() || it->second != value) return base::Error(std::string("нужно ") + key + "=" + value);
    opts.erase(it);
  }
  auto take = [&opts](const char* key) {
    auto it = opts.find(key);
    if (it == opts.end()) return std::optional<std::string>();
    std::string v = it->second;
    opts.erase(it);
    return std::optional<std::string>(v);
  };
  auto program = take("program");
  auto local = take("localip");
  auto remote = take("remoteip");
  if (!opts.empty()) return base::Error("не понимаю параметр " + opts.begin()->first);
  // The program itself cannot be told by nft; its sockets carry the mark.
  if (program && !local && !remote && !program->empty()) return std::vector<std::string>{markMatch()};
  if (local && remote == "any" && !program) return addressMatches(*local, "saddr", false);
  if (remote && !local && !program) return addressMatches(*remote, "daddr", true);
  return base::Error("не понимаю, что разрешает правило");
}

Step addRule(const std::string& name, const std::vector<std::string>& matches, const std::optional<Table>& table) {
  std::string script = table ? chainLine("") : createTable("");
  for (const auto& m : matches) script += "add rule " + kChain + " " + m + " accept comment \"" + name + "\"\n";
  return answered(std::move(script), "ОК.");
}

Step deleteRule(const std::string& name, const std::optional<Table>& table) {
  if (!table) return refused(kNoSuchRule);
  std::vector<std::int64_t> handles;
  bool othersLeft = false;
  for (const auto& r : table->rules) {
    if (r.name == name) {
      handles.push_back(r.handle);
    } else {
      othersLeft = true;
    }
  }
  std::string script;
  if (!othersLeft && !table->blocksOutbound) {
    script = "delete table " + kTable + "\n";
  } else {
    for (auto h : handles) script += "delete rule " + kChain + " handle " + std::to_string(h) + "\n";
  }
  if (handles.empty()) return {std::move(script), {false, kNoSuchRule}};
  return answered(std::move(script), "Удалено правил: " + std::to_string(handles.size()) + ".");
}

Step showRule(const std::string& name, const std::optional<Table>& table) {
  if (table) {
    for (const auto& r : table->rules) {
      if (r.name == name) return answered("", "Имя правила: " + name);
    }
  }
  return refused(kNoSuchRule);
}

Step setPolicy(bool block, const std::optional<Table>& table) {
  if (block) return answered(table ? chainLine("drop") : createTable("drop"), "ОК.");
  if (table && !table->rules.empty()) return answered(chainLine("accept"), "ОК.");
  return answered(removeTable(), "ОК.");
}

bool isWord(const nlohmann::json& obj, const char* key, std::string_view want) {
  std::string v;
  return jsonf::read(obj, key, v) && v == want;
}

}  // namespace

std::vector<std::string> listArgs() { return {"-j", "list", "table", "inet", "veltovpn"}; }

std::vector<std::string> applyArgs() { return {"-f", "-"}; }

base::Result<std::optional<Table>> parseListing(std::string_view text) {
  auto doc = jsonf::parse(text, false);
  auto items = doc.is_object() ? doc.find("nftables") : doc.end();
  if (doc.is_discarded() || items == doc.end() || !items->is_array()) return base::Error("nft ответил не списком");
  bool chainFound = false;
  Table table;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    auto chain = item.find("chain");
    if (chain != item.end() && chain->is_object() && isWord(*chain, "family", "inet") &&
        isWord(*chain, "table", "veltovpn") && isWord(*chain, "name", "output")) {
      chainFound = true;
      table.blocksOutbound = isWord(*chain, "policy", "drop");
    }
    auto rule = item.find("rule");
    if (rule != item.end() && rule->is_object() && isWord(*rule, "family", "inet") &&
        isWord(*rule, "table", "veltovpn") && isWord(*rule, "chain", "output")) {
      NamedRule r;
      if (jsonf::read(*rule, "comment", r.name) && !r.name.empty() && jsonf::read(*rule, "handle", r.handle)) {
        table.rules.push_back(std::move(r));
      }
    }
  }
  if (!chainFound) return std::optional<Table>();
  return std::optional<Table>(std::move(table));
}

Step translate(const std::vector<std::string>& args, const std::optional<Table>& table) {
  auto refuse = [&args](const std::string& why) { return refused(why + ": " + text::join(args, " ")); };
  if (args.size() == 5 && args[0] == "advfirewall" && args[1] == "set" && args[2] == "allprofiles" &&
      args[3] == "firewallpolicy") {
    if (args[4] == "blockinbound,blockoutbound") return setPolicy(true, table);
    if (args[4] == "blockinbound,allowoutbound") return setPolicy(false, table);
    return refuse("не понимаю политику");
  }
  if (args.size() < 5 || args[0] != "advfirewall" || args[1] != "firewall" || args[3] != "rule" ||
      args[4].rfind("name=", 0) != 0) {
    return refuse("не понимаю команду");
  }
  std::string name = args[4].substr(5);
  if (!usableName(name)) return refuse("имя правила не годится");
  const std::string& verb = args[2];
  if (verb == "add") {
    auto opts = options(args, 5);
    if (!opts) return refuse(opts.error().text());
    auto matches = allowance(std::move(*opts));
    if (!matches) return refuse(matches.error().text());
    return addRule(name, *matches, table);
  }
  if (args.size() != 5) return refuse("лишние параметры");
  if (verb == "delete") return deleteRule(name, table);
  if (verb == "show") return showRule(name, table);
  return refuse("не понимаю команду");
}

}  // namespace killswitch::nft
