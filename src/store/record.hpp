#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace store {

// Location code to the last measured latency in milliseconds.
using PingMap = std::map<std::string, std::int64_t>;

// What the program changed in the user's Internet proxy settings, and what
// was there before, so that it can be put back.
struct ProxyState {
  std::string active;
  std::uint64_t prevEnable = 0;
  std::string prevServer;
  std::string prevOverride;

  bool operator==(const ProxyState&) const = default;
};

// The page's preferences, as the page reads and writes them.
struct Prefs {
  std::string lang;
  std::string theme;
  std::string accent;
  std::string button;
  std::string mode;
  bool autoStart = false;
  bool autoConnect = false;
  std::vector<std::string> sites;  // written as null when empty
  bool hasPin = false;

  bool operator==(const Prefs&) const = default;
};

// Everything remembered between runs; one per process, kept by Profile.
struct Record {
  std::string token;
  std::string config;
  std::string email;
  std::string lang;
  std::string theme;
  std::string accent;
  std::string button;
  std::string mode;
  bool autoStart = false;
  bool autoConnect = false;
  std::optional<bool> mux;
  std::vector<std::string> sites;
  std::string pin;
  PingMap pings;
  ProxyState proxy;
  std::int64_t pinFails = 0;
  std::int64_t pinUntil = 0;
};

// The record as the profile file's JSON: members in a fixed order, the empty
// ones left out, `proxy` always present.
std::string encodeRecord(const Record& r);

// Refuses text that is not a JSON object; a member of the wrong type is
// skipped and the others are still taken.
base::Result<Record> decodeRecord(std::string_view text);

nlohmann::ordered_json prefsToJson(const Prefs& p);
// Members that are missing or of the wrong type keep their empty values.
Prefs prefsFromJson(const nlohmann::json& j);

}  // namespace store
