#include "common/proto.hpp"

#include <nlohmann/json.hpp>

#include "common/json_fields.hpp"
#include "common/json_parse.hpp"

namespace proto {
namespace {

using ordered = nlohmann::ordered_json;
using nlohmann::json;

// Broken UTF-8 from outside must not make a reply unencodable.
std::string dump(const ordered& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void putIf(ordered& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

ordered toJson(const Status& s) {
  ordered j;
  j["phase"] = s.Phase;
  putIf(j, "node", s.Node);
  putIf(j, "transport", s.Transport);
  putIf(j, "error", s.Error);
  if (s.Since != 0) j["since"] = s.Since;
  if (s.Down != 0) j["down"] = s.Down;
  if (s.Up != 0) j["up"] = s.Up;
  putIf(j, "proxy_addr", s.ProxyAddr);
  putIf(j, "mode", s.Mode);
  if (s.Retry) j["retry"] = true;
  j["kill_switch"] = s.KillSwitch;
  j["auto_start"] = s.AutoStart;
  return j;
}

base::Result<json> parseObject(std::string_view text) {
  json j = jsonf::parse(text, false);
  if (j.is_discarded()) return base::Error("не JSON");
  if (!j.is_object()) return base::Error("не объект JSON");
  return j;
}

bool readStatus(const json& j, Status& s) {
  return jsonf::read(j, "phase", s.Phase) && jsonf::read(j, "node", s.Node) &&
         jsonf::read(j, "transport", s.Transport) && jsonf::read(j, "error", s.Error) &&
         jsonf::read(j, "since", s.Since) && jsonf::read(j, "down", s.Down) && jsonf::read(j, "up", s.Up) &&
         jsonf::read(j, "proxy_addr", s.ProxyAddr) && jsonf::read(j, "mode", s.Mode) &&
         jsonf::read(j, "retry", s.Retry) && jsonf::read(j, "kill_switch", s.KillSwitch) &&
         jsonf::read(j, "auto_start", s.AutoStart);
}

const base::Error kWrongType("член JSON не того типа");

}  // namespace

std::string encode(const Command& c) {
  ordered j;
  j["kind"] = c.Kind;
  putIf(j, "node", c.Node);
  putIf(j, "uuid", c.UUID);
  if (c.Mux) j["mux"] = true;
  putIf(j, "mode", c.Mode);
  if (!c.Sites.empty()) j["sites"] = c.Sites;
  if (c.KillSwitch) j["kill_switch"] = *c.KillSwitch;
  if (c.AutoStart) j["auto_start"] = *c.AutoStart;
  return dump(j);
}

std::string encode(const Status& s) { return dump(toJson(s)); }

std::string encode(const Reply& r) {
  ordered j;
  j["ok"] = r.OK;
  putIf(j, "error", r.Error);
  if (r.Status) j["status"] = toJson(*r.Status);
  if (!r.Journal.empty()) j["journal"] = r.Journal;
  putIf(j, "version", r.Version);
  return dump(j);
}

base::Result<Command> decodeCommand(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return j.error();
  Command c;
  bool ok = jsonf::read(*j, "kind", c.Kind) && jsonf::read(*j, "node", c.Node) && jsonf::read(*j, "uuid", c.UUID) &&
            jsonf::read(*j, "mux", c.Mux) && jsonf::read(*j, "mode", c.Mode) && jsonf::read(*j, "sites", c.Sites) &&
            jsonf::read(*j, "kill_switch", c.KillSwitch) && jsonf::read(*j, "auto_start", c.AutoStart);
  if (!ok) return kWrongType;
  return c;
}

base::Result<Reply> decodeReply(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return j.error();
  Reply r;
  bool ok = jsonf::read(*j, "ok", r.OK) && jsonf::read(*j, "error", r.Error) &&
            jsonf::read(*j, "journal", r.Journal) && jsonf::read(*j, "version", r.Version);
  if (!ok) return kWrongType;
  auto st = j->find("status");
  if (st != j->end() && !st->is_null()) {
    Status s;
    if (!st->is_object() || !readStatus(*st, s)) return kWrongType;
    r.Status = std::move(s);
  }
  return r;
}

}  // namespace proto
