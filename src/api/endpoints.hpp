#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/encoding.hpp"

// Paths of the backend's endpoints, below the "/api/app" prefix. Requests
// without a builder here take their path as a constant of this list.
namespace api::path {

inline constexpr std::string_view kPrefix = "/api/app";

inline constexpr const char* kAuthRequest = "/auth/request";
inline constexpr const char* kAuthVerify = "/auth/verify";
inline constexpr const char* kAuthLinkPoll = "/auth/link/poll";
inline constexpr const char* kAuthTgStart = "/auth/tg/start";
inline constexpr const char* kAuthTgPoll = "/auth/tg/poll";
inline constexpr const char* kAuthInvite = "/auth/invite";
inline constexpr const char* kLogout = "/logout";
inline constexpr const char* kLocation = "/location";
inline constexpr const char* kTrial = "/trial";
inline constexpr const char* kPromo = "/promo";
inline constexpr const char* kAccesses = "/accesses";
inline constexpr const char* kReport = "/report";

// "/config", with "?pings=" and the escaped pings text when there are any.
std::string config(const Pings& pings);

// "/accesses/" slot, escaped as one segment, then `action` ("/share",
// "/share/cancel", "/label", "/unbind", "/take").
std::string access(std::string_view slot, std::string_view action);

// "/devices/N/revoke".
std::string revokeDevice(std::int64_t deviceId);

// "/version?current=V&platform=windows".
std::string version(std::string_view current);

}  // namespace api::path
