#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

// Reading the node description and its transport profiles. Every member is
// type-strict: a member of another JSON type counts as absent, and where a
// default is given an empty string counts as absent too. Members that are not
// read here are carried along and ignored.
namespace corecfg {

// A JSON object as decoded from the request: the node description or one of
// its profiles. Reading never changes it; a value that is not an object reads
// as an empty one.
using Map = nlohmann::json;

// The string member, or the fallback when it is absent, of another type or empty.
std::string readString(const Map& m, const char* key, std::string_view fallback = {});

// The node's profiles in the order they are tried; empty when `profiles` is not
// an array. Elements are left as they are: the caller skips non-objects.
Map::array_t readProfiles(const Map& node);

inline constexpr int kDefaultPort = 443;

// The server port: any JSON number truncated toward zero, 443 when absent or of
// another type (a port given as a string included). A number that truncates to
// no TCP port is an error rather than a document the core would dial wrongly.
base::Result<int> readPort(const Map& node);

// The address the proxy outbound dials: the pinned `ip` when there is one,
// else the node's `host`.
std::string serverAddress(const Map& node);

// One transport profile with every default applied.
struct Profile {
  std::string transport;    // "ws"
  std::string security;     // "tls"
  std::string serverName;   // `sni`, else the node's host
  Map alpn;                 // a non-empty array copied as it is, else ["http/1.1"]
  std::string fingerprint;  // "chrome"
  std::string path;         // ws and xhttp only; empty
  std::string host;         // ws and xhttp only; the node's host
  std::string mode;         // xhttp only; "auto"
};

inline constexpr std::string_view kTransportWS = "ws";
inline constexpr std::string_view kTransportXHTTP = "xhttp";

Profile readProfile(const Map& node, const Map& profile);

}  // namespace corecfg
