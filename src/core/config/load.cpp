#include "core/config/load.hpp"

#include <set>
#include <string>

#include "base/text.hpp"
#include "common/json_parse.hpp"
#include "core/address.hpp"
#include "core/config/registry.hpp"
#include "core/routing/ip_prefix.hpp"
#include "core/transport/ws_frame.hpp"

namespace core::config {
namespace {

using Json = nlohmann::json;

// Texts of the things that come with the TUN entry point in the next version.
constexpr const char* kLater = "появится в следующей версии ядра";

base::Error bad(const std::string& where, const std::string& what) { return base::Error(where + ": " + what); }

std::string member(const std::string& where, const char* key) { return where + "." + key; }

// The member, or null when it is absent or null.
const Json* find(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::MaybeError readString(const Json& obj, const char* key, const std::string& where, std::string& out,
                            bool required = false) {
  const Json* v = find(obj, key);
  if (v == nullptr) return required ? base::MaybeError(bad(member(where, key), "не задан")) : std::nullopt;
  if (!v->is_string()) return bad(member(where, key), "ожидалась строка");
  out = v->get<std::string>();
  return std::nullopt;
}

base::MaybeError readBool(const Json& obj, const char* key, const std::string& where, bool& out) {
  const Json* v = find(obj, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) return bad(member(where, key), "ожидалось true или false");
  out = v->get<bool>();
  return std::nullopt;
}

base::MaybeError readInt(const Json& obj, const char* key, const std::string& where, int& out, int low, int high,
                         bool required = false) {
  const Json* v = find(obj, key);
  if (v == nullptr) return required ? base::MaybeError(bad(member(where, key), "не задан")) : std::nullopt;
  if (!v->is_number_integer()) return bad(member(where, key), "ожидалось целое число");
  // Non-negative numbers arrive as unsigned, which may not fit a signed type.
  bool inRange = v->is_number_unsigned() ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
                                               (low <= 0 || v->get<std::uint64_t>() >= static_cast<std::uint64_t>(low))
                                         : v->get<std::int64_t>() >= low && v->get<std::int64_t>() <= high;
  if (!inRange) {
    return bad(member(where, key), "ожидалось число от " + std::to_string(low) + " до " + std::to_string(high));
  }
  out = v->get<int>();
  return std::nullopt;
}

base::MaybeError readStrings(const Json& obj, const char* key, const std::string& where,
                             std::vector<std::string>& out) {
  const Json* v = find(obj, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) return bad(member(where, key), "ожидался список строк");
  std::vector<std::string> items;
  for (const Json& item : *v) {
    if (!item.is_string()) return bad(member(where, key), "ожидался список строк");
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return std::nullopt;
}

// An object member; nullptr when absent.
base::Result<const Json*> readObject(const Json& obj, const char* key, const std::string& where) {
  const Json* v = find(obj, key);
  if (v != nullptr && !v->is_object()) return bad(member(where, key), "ожидался объект");
  return v;
}

base::Result<const Json*> readArray(const Json& obj, const char* key, const std::string& where) {
  const Json* v = find(obj, key);
  if (v != nullptr && !v->is_array()) return bad(member(where, key), "ожидался список");
  return v;
}

base::MaybeError onlyMembers(const Json& obj, const std::string& where, std::initializer_list<const char*> known) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool found = false;
    for (const char* k : known) found = found || it.key() == k;
    if (!found) return bad(where, "член " + text::quote(it.key()) + " не поддерживается");
  }
  return std::nullopt;
}

// The tag of an inbound or outbound, which also names it in later errors.
base::Result<std::string> readTag(const Json& obj, const std::string& where, std::set<std::string>& seen) {
  std::string tag;
  if (auto err = readString(obj, "tag", where, tag)) return *err;
  if (tag.empty()) return bad(where, "не задан tag");
  if (!seen.insert(tag).second) return bad(where, "tag " + text::quote(tag) + " уже занят");
  return tag;
}

base::MaybeError readSniffing(const Json& in, const std::string& where, Sniffing& out) {
  auto obj = readObject(in, "sniffing", where);
  if (!obj) return obj.error();
  if (*obj == nullptr) return std::nullopt;
  std::string at = member(where, "sniffing");
  if (auto err = readBool(**obj, "enabled", at, out.enabled)) return err;
  if (auto err = readBool(**obj, "routeOnly", at, out.routeOnly)) return err;
  std::vector<std::string> protocols;
  if (auto err = readStrings(**obj, "destOverride", at, protocols)) return err;
  for (const std::string& p : protocols) {
    if (p == "http") {
      out.http = true;
    } else if (p == "tls") {
      out.tls = true;
    } else {
      return bad(member(at, "destOverride"), "распознавание " + text::quote(p) + " не поддерживается");
    }
  }
  return std::nullopt;
}

base::Result<HttpInbound> readHttpInbound(const Json& in, const std::string& where, const std::string& tag) {
  HttpInbound h;
  h.tag = tag;
  // Without a listen address the entry point stays on this computer: it asks
  // for no credentials unless told to.
  h.listen = "127.0.0.1";
  if (auto err = readString(in, "listen", where, h.listen)) return *err;
  Address listen = Address::fromText(h.listen);
  if (listen.kind == Address::Kind::Domain) {
    return bad(member(where, "listen"), "ожидался IP-адрес, а не " + text::quote(h.listen));
  }
  h.listen = listen.text();
  int port = 0;
  if (auto err = readInt(in, "port", where, port, 1, 65535, true)) return *err;
  h.port = static_cast<std::uint16_t>(port);

  auto settings = readObject(in, "settings", where);
  if (!settings) return settings.error();
  if (*settings != nullptr) {
    std::string at = member(where, "settings");
    auto accounts = readArray(**settings, "accounts", at);
    if (!accounts) return accounts.error();
    if (*accounts != nullptr) {
      for (std::size_t i = 0; i < (*accounts)->size(); ++i) {
        std::string a = member(at, "accounts") + "[" + std::to_string(i) + "]";
        const Json& item = (**accounts)[i];
        if (!item.is_object()) return bad(a, "ожидался объект");
        Account acc;
        if (auto err = readString(item, "user", a, acc.user, true)) return *err;
        if (auto err = readString(item, "pass", a, acc.pass, true)) return *err;
        h.accounts.push_back(std::move(acc));
      }
    }
  }
  if (auto err = readSniffing(in, where, h.sniffing)) return *err;
  return h;
}

// A member this core does not know may change what the document means (an
// "allowInsecure" would turn verification off elsewhere): it is refused, not
// skipped. Each block lists exactly what the service writes into it.
// `where` names the object holding the block, `blockAt` the block itself.
base::Result<const Json*> readBlock(const Json& obj, const char* key, const std::string& where,
                                    const std::string& blockAt, std::initializer_list<const char*> known) {
  auto block = readObject(obj, key, where);
  if (!block) return block;
  if (*block != nullptr) {
    if (auto err = onlyMembers(**block, blockAt, known)) return *err;
  }
  return block;
}

base::MaybeError readStream(const Json& out, const std::string& where, Stream& s) {
  std::string at = where + ": streamSettings";
  auto obj = readBlock(out, "streamSettings", where, at,
                       {"network", "security", "sockopt", "tlsSettings", "wsSettings", "xhttpSettings"});
  if (!obj) return obj.error();
  if (*obj == nullptr) return std::nullopt;
  const Json& ss = **obj;

  // Every block is checked for strangers, also one the chosen transport or
  // security does not read.
  auto wsObj = readBlock(ss, "wsSettings", at, member(at, "wsSettings"), {"path", "host"});
  if (!wsObj) return wsObj.error();
  auto tlsObj = readBlock(ss, "tlsSettings", at, member(at, "tlsSettings"), {"serverName", "alpn", "fingerprint"});
  if (!tlsObj) return tlsObj.error();
  auto sockopt = readBlock(ss, "sockopt", at, member(at, "sockopt"), {"tcpKeepAliveIdle", "tcpKeepAliveInterval"});
  if (!sockopt) return sockopt.error();

  std::string network = "tcp";
  if (auto err = readString(ss, "network", at, network)) return err;
  if (network == "xhttp") return bad(where, "транспорт xhttp " + std::string(kLater));
  if (network == "ws") {
    WebSocket ws;
    if (*wsObj != nullptr) {
      std::string wsAt = member(at, "wsSettings");
      if (auto err = readString(**wsObj, "path", wsAt, ws.path)) return err;
      if (auto err = readString(**wsObj, "host", wsAt, ws.host)) return err;
    }
    s.ws = std::move(ws);
  } else if (network != "tcp") {
    return bad(member(at, "network"), "неизвестный транспорт " + text::quote(network));
  }

  std::string security = "none";
  if (auto err = readString(ss, "security", at, security)) return err;
  if (security == "tls") {
    Tls tls;
    if (*tlsObj != nullptr) {
      std::string tlsAt = member(at, "tlsSettings");
      if (auto err = readString(**tlsObj, "serverName", tlsAt, tls.serverName)) return err;
      if (auto err = readStrings(**tlsObj, "alpn", tlsAt, tls.alpn)) return err;
      if (auto err = readString(**tlsObj, "fingerprint", tlsAt, tls.fingerprint)) return err;
    }
    // The WebSocket upgrade is an HTTP/1.1 request: a server that picked h2
    // would read it as garbage, so nothing else is offered, whatever the list.
    if (s.ws) tls.alpn = {std::string(ws::kAlpn)};
    s.tls = std::move(tls);
  } else if (security != "none" && !security.empty()) {
    return bad(member(at, "security"), "неизвестная защита " + text::quote(security));
  }

  if (*sockopt != nullptr) {
    std::string soAt = member(at, "sockopt");
    if (auto err = readInt(**sockopt, "tcpKeepAliveIdle", soAt, s.keepAlive.idle, 0, 86400)) return err;
    if (auto err = readInt(**sockopt, "tcpKeepAliveInterval", soAt, s.keepAlive.interval, 0, 86400)) return err;
  }
  return std::nullopt;
}

base::MaybeError readMux(const Json& out, const std::string& where, Mux& m) {
  std::string at = where + ": mux";
  auto obj = readBlock(out, "mux", where, at, {"enabled", "concurrency", "xudpConcurrency", "xudpProxyUDP443"});
  if (!obj) return obj.error();
  if (*obj == nullptr) return std::nullopt;
  if (auto err = readBool(**obj, "enabled", at, m.enabled)) return err;
  if (auto err = readInt(**obj, "concurrency", at, m.concurrency, 1, 128)) return err;
  if (auto err = readInt(**obj, "xudpConcurrency", at, m.xudpConcurrency, 0, 1024)) return err;
  if (auto err = readString(**obj, "xudpProxyUDP443", at, m.xudpProxyUDP443)) return err;
  return std::nullopt;
}

base::Result<Vless> readVless(const Json& out, const std::string& where) {
  std::string at = where + ": settings.vnext";
  auto settings = readObject(out, "settings", where);
  if (!settings) return settings.error();
  const Json* vnext = *settings == nullptr ? nullptr : find(**settings, "vnext");
  if (vnext == nullptr) return bad(at, "не задан");
  if (!vnext->is_array() || vnext->size() != 1 || !(*vnext)[0].is_object()) {
    return bad(at, "ожидался список из одного сервера");
  }
  const Json& server = (*vnext)[0];
  Vless v;
  if (auto err = readString(server, "address", at + "[0]", v.address, true)) return *err;
  if (v.address.empty()) return bad(at + "[0].address", "пустой адрес");
  int port = 0;
  if (auto err = readInt(server, "port", at + "[0]", port, 1, 65535, true)) return *err;
  v.port = static_cast<std::uint16_t>(port);

  const Json* users = find(server, "users");
  std::string usersAt = at + "[0].users";
  if (users == nullptr || !users->is_array() || users->size() != 1 || !(*users)[0].is_object()) {
    return bad(usersAt, "ожидался список из одного пользователя");
  }
  const Json& user = (*users)[0];
  std::string id;
  if (auto err = readString(user, "id", usersAt + "[0]", id, true)) return *err;
  auto parsed = vless::parseUserId(id);
  if (!parsed) return parsed.error().wrap(usersAt + "[0].id");
  v.id = *parsed;
  std::string encryption = "none";
  if (auto err = readString(user, "encryption", usersAt + "[0]", encryption)) return *err;
  if (encryption != "none") return bad(usersAt + "[0].encryption", "поддерживается только \"none\"");
  std::string flow;
  if (auto err = readString(user, "flow", usersAt + "[0]", flow)) return *err;
  if (!flow.empty()) return bad(usersAt + "[0].flow", "поток " + text::quote(flow) + " не поддерживается");

  if (auto err = readStream(out, where, v.stream)) return *err;
  if (auto err = readMux(out, where, v.mux)) return *err;
  return v;
}

base::MaybeError readInbounds(const Json& doc, Config& c) {
  auto list = readArray(doc, "inbounds", "конфиг");
  if (!list) return list.error();
  if (*list == nullptr || (*list)->empty()) return base::Error("конфиг: нет ни одного входа (inbounds)");
  std::set<std::string> tags;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const Json& in = (**list)[i];
    std::string where = "inbounds[" + std::to_string(i) + "]";
    if (!in.is_object()) return bad(where, "ожидался объект");
    auto tag = readTag(in, where, tags);
    if (!tag) return tag.error();
    where = "вход " + *tag;
    std::string protocol;
    if (auto err = readString(in, "protocol", where, protocol, true)) return err;
    const InboundProtocol* kind = findInbound(protocol);
    if (kind == nullptr) return bad(where, "неизвестный протокол " + text::quote(protocol));
    auto settings = kind->read(in, where, *tag);
    if (!settings) return settings.error();
    c.inbounds.push_back(Inbound{*tag, protocol, std::move(*settings)});
  }
  return std::nullopt;
}

base::MaybeError readOutbounds(const Json& doc, Config& c) {
  auto list = readArray(doc, "outbounds", "конфиг");
  if (!list) return list.error();
  if (*list == nullptr || (*list)->empty()) return base::Error("конфиг: нет ни одного выхода (outbounds)");
  std::set<std::string> tags;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const Json& out = (**list)[i];
    std::string where = "outbounds[" + std::to_string(i) + "]";
    if (!out.is_object()) return bad(where, "ожидался объект");
    auto tag = readTag(out, where, tags);
    if (!tag) return tag.error();
    where = "выход " + *tag;
    std::string protocol;
    if (auto err = readString(out, "protocol", where, protocol, true)) return err;
    const OutboundProtocol* kind = findOutbound(protocol);
    if (kind == nullptr) return bad(where, "неизвестный протокол " + text::quote(protocol));
    auto settings = kind->read(out, where);
    if (!settings) return settings.error();
    c.outbounds.push_back(Outbound{*tag, protocol, std::move(*settings)});
  }
  return std::nullopt;
}

base::MaybeError readMetrics(const Json& doc, Config& c) {
  auto obj = readObject(doc, "metrics", "конфиг");
  if (!obj) return obj.error();
  if (*obj == nullptr) return std::nullopt;
  std::string tag;
  if (auto err = readString(**obj, "tag", "metrics", tag, true)) return err;
  if (tag.empty()) return bad("metrics.tag", "пустой");
  for (const Outbound& o : c.outbounds) {
    if (o.tag == tag) return bad("metrics.tag", "tag " + text::quote(tag) + " уже занят выходом");
  }
  c.metricsTag = tag;
  return std::nullopt;
}

base::MaybeError readRouting(const Json& doc, Config& c) {
  auto obj = readObject(doc, "routing", "конфиг");
  if (!obj) return obj.error();
  if (*obj == nullptr) return std::nullopt;
  std::string strategy = "AsIs";
  if (auto err = readString(**obj, "domainStrategy", "routing", strategy)) return err;
  // Any other strategy resolves names for routing, which this core never does.
  if (strategy != "AsIs") return bad("routing.domainStrategy", "поддерживается только \"AsIs\"");
  auto rules = readArray(**obj, "rules", "routing");
  if (!rules) return rules.error();
  if (*rules == nullptr) return std::nullopt;

  for (std::size_t i = 0; i < (*rules)->size(); ++i) {
    const Json& r = (**rules)[i];
    std::string where = "routing.rules[" + std::to_string(i) + "]";
    if (!r.is_object()) return bad(where, "ожидался объект");
    // A condition we skipped would widen the rule to traffic it was never meant for.
    if (auto err = onlyMembers(r, where, {"type", "inboundTag", "domain", "ip", "port", "network", "outboundTag"})) {
      return err;
    }
    std::string type = "field";
    if (auto err = readString(r, "type", where, type)) return err;
    if (type != "field") return bad(member(where, "type"), "поддерживается только \"field\"");
    routing::Rule rule;
    if (auto err = readStrings(r, "inboundTag", where, rule.inboundTag)) return err;
    if (auto err = readStrings(r, "domain", where, rule.domain)) return err;
    if (auto err = readStrings(r, "ip", where, rule.ip)) return err;
    const Json* port = find(r, "port");
    if (port != nullptr && port->is_number_integer()) {
      rule.port = port->dump();
    } else if (auto err = readString(r, "port", where, rule.port)) {
      return err;
    }
    if (auto err = readString(r, "network", where, rule.network)) return err;
    if (auto err = readString(r, "outboundTag", where, rule.outboundTag, true)) return err;
    bool known = c.metricsTag == rule.outboundTag;
    for (const Outbound& o : c.outbounds) known = known || o.tag == rule.outboundTag;
    if (!known) return bad(member(where, "outboundTag"), "нет выхода " + text::quote(rule.outboundTag));
    c.rules.push_back(std::move(rule));
  }
  return std::nullopt;
}

base::MaybeError readStats(const Json& doc, Config& c) {
  auto stats = readObject(doc, "stats", "конфиг");
  if (!stats) return stats.error();
  c.stats = *stats != nullptr;
  auto policy = readObject(doc, "policy", "конфиг");
  if (!policy) return policy.error();
  if (*policy == nullptr) return std::nullopt;
  auto system = readObject(**policy, "system", "policy");
  if (!system) return system.error();
  if (*system == nullptr) return std::nullopt;
  if (auto err = readBool(**system, "statsInboundUplink", "policy.system", c.statsInboundUplink)) return err;
  return readBool(**system, "statsInboundDownlink", "policy.system", c.statsInboundDownlink);
}

base::Result<InboundSettings> readHttp(const Json& in, const std::string& where, const std::string& tag) {
  auto h = readHttpInbound(in, where, tag);
  if (!h) return h.error();
  return InboundSettings(std::move(*h));
}

// A list of prefixes ("10.0.0.1/30") or, with `bare`, of plain addresses.
base::MaybeError readAddresses(const Json& obj, const char* key, const std::string& where,
                               std::vector<std::string>& out, bool bare) {
  if (auto err = readStrings(obj, key, where, out)) return err;
  for (const std::string& a : out) {
    bool ok = bare ? routing::parseIpAddress(a).has_value() : routing::parseIpPrefix(a).has_value();
    if (!ok)
      return bad(member(where, key),
                 (bare ? "ожидался IP-адрес, а не " : "ожидался префикс IP, а не ") + text::quote(a));
  }
  return std::nullopt;
}

base::Result<InboundSettings> readTun(const Json& in, const std::string& where, const std::string& tag) {
  // An adapter takes no listening address: a document that gives one meant
  // another kind of entry point.
  if (find(in, "listen") != nullptr || find(in, "port") != nullptr) return bad(where, "у адаптера нет listen и port");
  TunInbound t;
  t.tag = tag;
  auto settings = readObject(in, "settings", where);
  if (!settings) return settings.error();
  if (*settings == nullptr) return bad(where, "нет settings");
  const Json& s = **settings;
  std::string at = member(where, "settings");
  if (auto err = onlyMembers(
          s, at, {"name", "desc", "mtu", "gateway", "dns", "autoSystemRoutingTable", "autoOutboundsInterface"})) {
    return *err;
  }
  if (auto err = readString(s, "name", at, t.name, true)) return *err;
  if (t.name.empty()) return bad(member(at, "name"), "пустое имя адаптера");
  if (auto err = readString(s, "desc", at, t.desc)) return *err;
  // IPv6 needs 1280 bytes on every link.
  if (auto err = readInt(s, "mtu", at, t.mtu, 1280, 65535)) return *err;
  if (auto err = readAddresses(s, "gateway", at, t.gateway, false)) return *err;
  if (t.gateway.empty()) return bad(member(at, "gateway"), "не задан ни один адрес адаптера");
  if (auto err = readAddresses(s, "dns", at, t.dns, true)) return *err;
  if (auto err = readAddresses(s, "autoSystemRoutingTable", at, t.autoSystemRoutingTable, false)) return *err;
  std::string outbounds;
  if (auto err = readString(s, "autoOutboundsInterface", at, outbounds)) return *err;
  // Naming an interface would tie the core to one network; it picks the
  // physical interface itself and follows its changes.
  if (!outbounds.empty() && outbounds != "auto")
    return bad(member(at, "autoOutboundsInterface"), "поддерживается только \"auto\"");
  t.autoOutboundsInterface = outbounds == "auto";
  if (auto err = readSniffing(in, where, t.sniffing)) return *err;
  return InboundSettings(std::move(t));
}

base::Result<OutboundSettings> readVlessOutbound(const Json& out, const std::string& where) {
  auto v = readVless(out, where);
  if (!v) return v.error();
  return OutboundSettings(std::move(*v));
}

constexpr InboundProtocol kInbounds[] = {
    {"http", readHttp},
    {"tun", readTun},
};

constexpr OutboundProtocol kOutbounds[] = {
    {"vless", readVlessOutbound},
    {"freedom",
     [](const Json&, const std::string&) -> base::Result<OutboundSettings> { return OutboundSettings(Freedom{}); }},
    {"blackhole",
     [](const Json&, const std::string&) -> base::Result<OutboundSettings> { return OutboundSettings(Blackhole{}); }},
};

}  // namespace

const InboundProtocol* findInbound(std::string_view name) {
  for (const auto& p : kInbounds)
    if (p.name == name) return &p;
  return nullptr;
}

const OutboundProtocol* findOutbound(std::string_view name) {
  for (const auto& p : kOutbounds)
    if (p.name == name) return &p;
  return nullptr;
}

base::Result<Config> Load(std::string_view text, std::string_view format) {
  if (format != "json") {
    return base::Error("формат конфига " + text::quote(format) + " не поддерживается, только \"json\"");
  }
  Json doc;
  try {
    doc = jsonf::parse<Json>(text);
  } catch (const Json::parse_error& e) {
    return base::Error("конфиг не разобран как JSON: ошибка около байта " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    // A number beyond what a double holds is reported as out of range.
    return base::Error("конфиг не разобран как JSON: число вне допустимого диапазона");
  }
  if (!doc.is_object()) return base::Error("конфиг: ожидался объект JSON");
  if (auto err = onlyMembers(doc, "конфиг",
                             {"log", "inbounds", "outbounds", "dns", "routing", "stats", "policy", "metrics"})) {
    return *err;
  }
  auto log = readObject(doc, "log", "конфиг");
  if (!log) return log.error();

  Config c;
  // Outbounds before metrics and rules, which point at their tags.
  if (auto err = readInbounds(doc, c)) return *err;
  if (auto err = readOutbounds(doc, c)) return *err;
  if (auto err = readMetrics(doc, c)) return *err;
  if (auto err = readRouting(doc, c)) return *err;
  if (auto err = readStats(doc, c)) return *err;
  auto dns = readObject(doc, "dns", "конфиг");
  if (!dns) return dns.error();
  if (*dns != nullptr) c.dns = **dns;
  return c;
}

}  // namespace core::config
