/*
 * Converts the record to and from the JSON kept in the profile file, and the preferences to and
 * from the JSON the page exchanges. The two shapes differ: the file uses names such as
 * `auto_start` and drops empty members, while the page gets `autoStart` and every preference each
 * time. Reading starts from a default-constructed value and fills in what it finds, so a member
 * that writing left out comes back as the same default.
 */
#include "store/record.hpp"

#include <cstdint>

#include "common/json_fields.hpp"
#include "common/json_parse.hpp"

namespace store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

void putText(ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// Returns false only for a value that is present and is not a non-negative integer; a missing key
// or a null counts as success. `out` is written only when a number is taken, so the caller's
// default survives in the other cases.
bool readUnsigned(const json& obj, const char* key, std::uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    out = it->get<std::uint64_t>();
    return true;
  }
  // The parser already stores non-negative numbers as unsigned, so this branch serves signed
  // values put into the JSON by code. A negative one is refused rather than wrapped to a huge
  // number.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(it->get<std::int64_t>());
    return true;
  }
  return false;
}

// One entry of the wrong type costs that entry, not the whole map.
PingMap readPings(const json& obj) {
  PingMap out;
  auto it = obj.find("pings");
  if (it == obj.end() || !it->is_object()) return out;
  for (const auto& [code, ms] : it->items()) {
    // `is_number_integer` holds for signed and unsigned values alike, so the unsigned ones need a
    // range check: 9223372036854775808 would turn negative as an int64 and is dropped, while
    // 9223372036854775807 is kept.
    bool fits = ms.is_number_integer() && (!ms.is_number_unsigned() || ms.get<std::uint64_t>() <= INT64_MAX);
    if (fits) out[code] = ms.get<std::int64_t>();
  }
  return out;
}

ProxyState readProxy(const json& obj) {
  ProxyState p;
  auto it = obj.find("proxy");
  if (it == obj.end() || !it->is_object()) return p;
  jsonf::read(*it, "active", p.active);
  // A value of the wrong type leaves prevEnable at 0, and the members after it are still read.
  readUnsigned(*it, "prev_enable", p.prevEnable);
  jsonf::read(*it, "prev_server", p.prevServer);
  jsonf::read(*it, "prev_override", p.prevOverride);
  return p;
}

}  // namespace

std::string encodeRecord(const Record& r) {
  ordered_json j = ordered_json::object();
  putText(j, "token", r.token);
  putText(j, "config", r.config);
  putText(j, "email", r.email);
  putText(j, "lang", r.lang);
  putText(j, "theme", r.theme);
  putText(j, "accent", r.accent);
  putText(j, "button", r.button);
  putText(j, "mode", r.mode);
  if (r.autoStart) j["auto_start"] = true;
  if (r.autoConnect) j["auto_connect"] = true;
  // A stored false is the one value that means something here, so `mux` is
  // written whenever it is set at all.
  if (r.mux) j["mux"] = *r.mux;
  if (!r.sites.empty()) j["sites"] = r.sites;
  putText(j, "pin", r.pin);
  if (!r.pings.empty()) j["pings"] = r.pings;
  ordered_json proxy = ordered_json::object();
  putText(proxy, "active", r.proxy.active);
  if (r.proxy.prevEnable != 0) proxy["prev_enable"] = r.proxy.prevEnable;
  putText(proxy, "prev_server", r.proxy.prevServer);
  putText(proxy, "prev_override", r.proxy.prevOverride);
  j["proxy"] = std::move(proxy);
  if (r.pinFails != 0) j["pin_fails"] = r.pinFails;
  if (r.pinUntil != 0) j["pin_until"] = r.pinUntil;
  // Invalid UTF-8 in a text (a token or configuration as the backend sent it)
  // is replaced rather than making the whole record unwritable.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<Record> decodeRecord(std::string_view text) {
  json j = jsonf::parse(text, false);
  if (j.is_discarded() || !j.is_object()) return base::Error("профиль повреждён");
  Record r;
  jsonf::read(j, "token", r.token);
  jsonf::read(j, "config", r.config);
  jsonf::read(j, "email", r.email);
  jsonf::read(j, "lang", r.lang);
  jsonf::read(j, "theme", r.theme);
  jsonf::read(j, "accent", r.accent);
  jsonf::read(j, "button", r.button);
  jsonf::read(j, "mode", r.mode);
  jsonf::read(j, "auto_start", r.autoStart);
  jsonf::read(j, "auto_connect", r.autoConnect);
  jsonf::read(j, "mux", r.mux);
  jsonf::read(j, "sites", r.sites);
  jsonf::read(j, "pin", r.pin);
  r.pings = readPings(j);
  r.proxy = readProxy(j);
  jsonf::read(j, "pin_fails", r.pinFails);
  jsonf::read(j, "pin_until", r.pinUntil);
  return r;
}

nlohmann::ordered_json prefsToJson(const Prefs& p) {
  ordered_json j;
  j["lang"] = p.lang;
  j["theme"] = p.theme;
  j["accent"] = p.accent;
  j["button"] = p.button;
  j["mode"] = p.mode;
  j["autoStart"] = p.autoStart;
  j["autoConnect"] = p.autoConnect;
  j["sites"] = p.sites.empty() ? ordered_json(nullptr) : ordered_json(p.sites);
  j["hasPin"] = p.hasPin;
  return j;
}

Prefs prefsFromJson(const nlohmann::json& j) {
  Prefs p;
  // Anything but an object, null and arrays included, gives default preferences instead of an
  // error, so the caller cannot tell it from an empty object.
  if (!j.is_object()) return p;
  jsonf::read(j, "lang", p.lang);
  jsonf::read(j, "theme", p.theme);
  jsonf::read(j, "accent", p.accent);
  jsonf::read(j, "button", p.button);
  jsonf::read(j, "mode", p.mode);
  jsonf::read(j, "autoStart", p.autoStart);
  jsonf::read(j, "autoConnect", p.autoConnect);
  jsonf::read(j, "sites", p.sites);
  jsonf::read(j, "hasPin", p.hasPin);
  return p;
}

}  // namespace store
