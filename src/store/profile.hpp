#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "store/record.hpp"

// What the desktop program remembers for the user between runs: sign-in,
// the last configuration, preferences, the start-up PIN, latencies and the
// proxy settings it changed. One record in memory under one lock, written
// whole to one file, sealed for the current user, after every change.
namespace store {

struct PinAnswer {
  bool accepted = false;
  std::int64_t wait = 0;  // seconds until the next entry is taken
};

class Profile {
 public:
  // `dir` is the profile folder; the clock tells the PIN lockout the time.
  Profile(std::filesystem::path dir, common::Clock& clock);

  // Fills the record from the file, once at start. A missing, damaged or
  // foreign file leaves the record empty and the file untouched.
  void Load();

  std::string Token();
  // A different token is another sign-in: the configuration and e-mail of
  // the previous one go with it.
  void SetToken(const std::string& token);
  std::string Config();
  void SetConfig(const std::string& config);
  std::string Email();
  void SetEmail(const std::string& email);
  PingMap Pings();
  void SetPings(PingMap pings);
  bool Mux();
  Prefs GetPrefs();
  void SetPrefs(const Prefs& prefs);
  // An empty PIN (after trimming) removes it; either way a lockout ends.
  void SetPin(const std::string& pin);
  bool HasPin();
  PinAnswer TryPin(const std::string& pin);
  // Sign-out: token, configuration and e-mail; everything else stays.
  void Clear();
  ProxyState Proxy();
  void SetProxy(const ProxyState& proxy);

 private:
  void save();

  const std::filesystem::path dir_;
  common::Clock& clock_;
  std::mutex mu_;
  Record data_;
  // The JSON the file is known to hold, so that a call that changes nothing
  // writes nothing: a damaged file stays as it is until a real change.
  std::string saved_;
};

// The profile folder: APPDATA joined with "VeltoVPN"; where APPDATA is not set,
// the system's per-user settings folder joined with "VeltoVPN". Empty when
// neither is known, and then nothing is read or written.
std::filesystem::path dirFrom(const std::optional<std::string>& appData,
                              const std::optional<std::string>& fallbackRoot);
std::filesystem::path Dir();

// The process-wide profile in Dir(), on the system clock.
Profile& profile();

}  // namespace store
