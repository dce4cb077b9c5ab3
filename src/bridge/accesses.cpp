// Accesses of the subscription and devices: one backend request each.
#include <cmath>

#include "api/endpoints.hpp"
#include "bridge/bridge.hpp"

namespace bridge {
namespace {

const char* const kBadDevice = "номер устройства не подходит";

// Device ids are whole numbers the backend gave; the page's number is cut to
// its integer part. Anything a double cannot carry exactly is no id.
constexpr double kMaxDeviceId = 9007199254740992.0;  // 2^53

}  // namespace

Answer Bridge::access(const std::string& slot, const char* action, const std::optional<api::Map>& body, bool store) {
  auto out = d_.api.call("POST", api::path::access(slot, action), body, true);
  if (!out.ok()) return Answer::fail(std::move(*out.failure));
  if (store) remember(*out.value);
  return Answer::value(std::move(*out.value));
}

std::string Bridge::accesses() {
  auto out = d_.api.call("GET", api::path::kAccesses, std::nullopt, true);
  if (!out.ok()) return reply(*out.failure, session());
  return reply(*out.value);
}

std::string Bridge::share(const std::string& slot) { return answer(access(slot, "/share", std::nullopt, false)); }

std::string Bridge::cancelShare(const std::string& slot) {
  return answer(access(slot, "/share/cancel", std::nullopt, false));
}

std::string Bridge::label(const std::string& slot, const std::string& label) {
  return answer(access(slot, "/label", api::Map{{"label", label}}, false));
}

std::string Bridge::unbind(const std::string& slot) { return answer(access(slot, "/unbind", std::nullopt, false)); }

std::string Bridge::take(const std::string& slot) { return answer(access(slot, "/take", std::nullopt, true)); }

std::string Bridge::revoke(double deviceId) {
  double whole = std::trunc(deviceId);
  if (!std::isfinite(whole) || whole < 0 || whole > kMaxDeviceId) return reply(base::Error(kBadDevice));
  auto out = d_.api.Revoke(static_cast<std::int64_t>(whole));
  if (!out.ok()) return reply(*out.failure, session());
  remember(*out.value);
  return reply(*out.value);
}

}  // namespace bridge
