#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/encoding.hpp"
#include "bridge/reply.hpp"
#include "pinger/pinger.hpp"
#include "store/record.hpp"

// Reading the backend's configuration answer, which the profile keeps as
// JSON text. Members of another JSON type count as absent.
namespace bridge::doc {

// The member as text; empty when absent or not a text.
std::string text(const Json& obj, const char* key);

// The text as a JSON object, through the depth-limited reader; nullopt for
// anything else.
std::optional<Json> parseObject(std::string_view text);

// The answer as JSON text; nullopt when it cannot be encoded.
std::optional<std::string> encode(const Json& config);

// The e-mail a configuration names: nullopt when `account` is not an object,
// empty for a guest.
std::optional<std::string> accountEmail(const Json& config);

// More servers than this are never measured at once: each takes a
// connection, and an answer listing thousands must not exhaust the process's
// handles. Real answers list a few dozen.
inline constexpr std::size_t kMaxMeasured = 256;

// Code to host of every node that is an object with non-empty text members
// `code` and `host`; a later node replaces an earlier one of the same code.
// Empty when `nodes` is not a list.
pinger::Hosts nodeHosts(const Json& config, std::size_t cap = kMaxMeasured);

// The node this device is assigned, and the user id to connect with.
struct Assignment {
  Json node;
  std::string uuid;
};
// nullopt when `assigned` names no node in `nodes` or the uuid is empty.
std::optional<Assignment> assignment(const Json& config);

Json pingsJson(const store::PingMap& pings);
api::Pings apiPings(const store::PingMap& pings);

}  // namespace bridge::doc
