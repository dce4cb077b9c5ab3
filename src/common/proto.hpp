#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The records that cross the control channel, shared by both programs. Each
// is one JSON object in compact form; members keep the field order below and
// empty ones are left out, except where a member is always written.
namespace proto {

// "off", "connecting", "on", "error"; readers treat anything else as "off".
using Phase = std::string;
inline constexpr std::string_view kPhaseOff = "off";
inline constexpr std::string_view kPhaseConnecting = "connecting";
inline constexpr std::string_view kPhaseOn = "on";
inline constexpr std::string_view kPhaseError = "error";

struct Command {
  std::string Kind;
  std::string Node;  // the node description as JSON text
  std::string UUID;
  bool Mux = false;
  std::string Mode;
  std::vector<std::string> Sites;
  // Absent and false differ: absent leaves the setting alone.
  std::optional<bool> KillSwitch;
  std::optional<bool> AutoStart;

  bool operator==(const Command&) const = default;
};

struct Status {
  proto::Phase Phase{kPhaseOff};
  std::string Node;
  std::string Transport;
  std::string Error;
  std::int64_t Since = 0;
  std::int64_t Down = 0;
  std::int64_t Up = 0;
  std::string ProxyAddr;
  std::string Mode;
  bool Retry = false;
  bool KillSwitch = false;
  bool AutoStart = false;

  bool operator==(const Status&) const = default;
};

struct Reply {
  bool OK = false;
  std::string Error;
  std::optional<proto::Status> Status;
  std::vector<std::string> Journal;
  std::string Version;

  bool operator==(const Reply&) const = default;
};

// One line of JSON without the line feed.
std::string encode(const Command& c);
std::string encode(const Status& s);
std::string encode(const Reply& r);

// Type-strict: text that is not a JSON object, or a known member of the wrong
// JSON type, fails. Unknown members are ignored, null counts as absent.
base::Result<Command> decodeCommand(std::string_view text);
base::Result<Reply> decodeReply(std::string_view text);

}  // namespace proto
