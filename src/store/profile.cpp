#include "store/profile.hpp"

#include <array>
#include <system_error>

#include "base/text.hpp"
#include "common/files.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "platform/user_files.hpp"
#include "store/pin.hpp"
#include "store/profile_file.hpp"

namespace store {
namespace {

constexpr const char* kFile = "profile.bin";
constexpr std::string_view kTempPrefix = ".profile.bin.";
constexpr std::string_view kTempSuffix = ".tmp";
// Far beyond any real profile (the configuration, the largest member, is
// tens of kilobytes); a bigger file is not read into memory at all.
constexpr std::uintmax_t kMaxFile = 16u << 20;

bool isTempName(const std::string& name) {
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

// A save cut short by a crash leaves its temporary file behind; the profile
// itself is whole either way, so such files are only litter.
void removeLeftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isTempName(text::pathToUtf8(it->path().filename()))) std::filesystem::remove(it->path(), ec);
  }
}

// Each save writes a file of its own, created new under a name nobody could
// have prepared, and renames it over the profile.
base::MaybeError writeProfile(const std::filesystem::path& dir, std::string_view content) {
  if (auto err = platform::makeUserFolder(dir)) return err;
  std::array<unsigned char, 8> random{};
  if (auto err = platform::fillRandom(random.data(), random.size())) return err;
  std::string name(kTempPrefix);
  name += text::hex(random);
  name += kTempSuffix;
  auto tmp = dir / text::pathFromUtf8(name);
  if (auto err = platform::writeNewUserFile(tmp, content)) return err;
  auto err = platform::replaceFile(tmp, dir / kFile);
  std::error_code ec;
  if (err) std::filesystem::remove(tmp, ec);
  return err;
}

base::Result<Record> readProfile(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return base::Error("профиль не читается");
  if (size > kMaxFile) return base::Error("профиль слишком велик");
  auto content = files::readAll(file);
  if (!content) return base::Error("профиль не читается");
  auto json = openProfile(*content);
  if (!json) return json.error();
  return decodeRecord(*json);
}

}  // namespace

Profile::Profile(std::filesystem::path dir, common::Clock& clock)
    : dir_(std::move(dir)), clock_(clock), saved_(encodeRecord(Record{})) {}

void Profile::Load() {
  std::lock_guard lock(mu_);
  if (dir_.empty()) return;
  removeLeftovers(dir_);
  auto loaded = readProfile(dir_ / kFile);
  if (!loaded) return;
  data_ = std::move(*loaded);
  saved_ = encodeRecord(data_);
}

void Profile::save() {
  std::string json = encodeRecord(data_);
  if (json == saved_ || dir_.empty()) return;
  auto content = sealProfile(json);
  if (!content) return;
  if (!writeProfile(dir_, *content)) saved_ = std::move(json);
}

std::string Profile::Token() {
  std::lock_guard lock(mu_);
  return data_.token;
}

void Profile::SetToken(const std::string& token) {
  std::lock_guard lock(mu_);
  if (token != data_.token) {
    data_.config.clear();
    data_.email.clear();
  }
  data_.token = token;
  save();
}

std::string Profile::Config() {
  std::lock_guard lock(mu_);
  return data_.config;
}

void Profile::SetConfig(const std::string& config) {
  std::lock_guard lock(mu_);
  data_.config = config;
  save();
}

std::string Profile::Email() {
  std::lock_guard lock(mu_);
  return data_.email;
}

void Profile::SetEmail(const std::string& email) {
  std::lock_guard lock(mu_);
  data_.email = email;
  save();
}

PingMap Profile::Pings() {
  std::lock_guard lock(mu_);
  return data_.pings;
}

void Profile::SetPings(PingMap pings) {
  std::lock_guard lock(mu_);
  data_.pings = std::move(pings);
  save();
}

bool Profile::Mux() {
  std::lock_guard lock(mu_);
  return data_.mux.value_or(true);
}

Prefs Profile::GetPrefs() {
  std::lock_guard lock(mu_);
  Prefs p;
  p.lang = data_.lang;
  p.theme = data_.theme.empty() ? "system" : data_.theme;
  p.accent = data_.accent.empty() ? "blue" : data_.accent;
  p.button = data_.button.empty() ? "drop" : data_.button;
  p.mode = data_.mode.empty() ? "tunnel" : data_.mode;
  p.autoStart = data_.autoStart;
  // Connecting at sign-in means nothing unless the program starts then.
  p.autoConnect = data_.autoConnect && data_.autoStart;
  p.sites = data_.sites;
  p.hasPin = !data_.pin.empty();
  return p;
}

void Profile::SetPrefs(const Prefs& prefs) {
  std::lock_guard lock(mu_);
  data_.lang = prefs.lang;
  data_.theme = prefs.theme;
  data_.accent = prefs.accent;
  data_.button = prefs.button;
  data_.mode = prefs.mode;
  data_.sites = prefs.sites;
  data_.autoStart = prefs.autoStart || prefs.autoConnect;
  data_.autoConnect = prefs.autoConnect;
  save();
}

void Profile::SetPin(const std::string& pin) {
  std::lock_guard lock(mu_);
  auto trimmed = text::trimSpace(pin);
  data_.pinFails = 0;
  data_.pinUntil = 0;
  data_.pin = trimmed.empty() ? std::string() : pinFingerprint(trimmed);
  save();
}

bool Profile::HasPin() {
  std::lock_guard lock(mu_);
  return !data_.pin.empty();
}

PinAnswer Profile::TryPin(const std::string& pin) {
  std::lock_guard lock(mu_);
  if (data_.pin.empty()) return {true, 0};
  std::int64_t now = clock_.unixSeconds();
  if (data_.pinUntil > now) {
    // No lockout is ever longer than the cap; a longer one means the clock
    // was turned back since it began, and must not shut the user out for
    // however far it went.
    if (data_.pinUntil - now > kMaxLockout) {
      data_.pinUntil = now + kMaxLockout;
      save();
    }
    return {false, data_.pinUntil - now};
  }
  if (pinFingerprint(text::trimSpace(pin)) != data_.pin) {
    data_.pinFails = data_.pinFails < 0 ? 1 : data_.pinFails == INT64_MAX ? INT64_MAX : data_.pinFails + 1;
    std::int64_t wait = lockoutWait(data_.pinFails);
    if (wait > 0) data_.pinUntil = now + wait;
    save();
    return {false, wait};
  }
  if (data_.pinFails != 0 || data_.pinUntil != 0) {
    data_.pinFails = 0;
    data_.pinUntil = 0;
    save();
  }
  return {true, 0};
}

void Profile::Clear() {
  std::lock_guard lock(mu_);
  data_.token.clear();
  data_.config.clear();
  data_.email.clear();
  save();
}

ProxyState Profile::Proxy() {
  std::lock_guard lock(mu_);
  return data_.proxy;
}

void Profile::SetProxy(const ProxyState& proxy) {
  std::lock_guard lock(mu_);
  data_.proxy = proxy;
  save();
}

std::filesystem::path dirFrom(const std::optional<std::string>& appData,
                              const std::optional<std::string>& fallbackRoot) {
  if (appData && !appData->empty()) return text::pathFromUtf8(*appData) / "VeltoVPN";
  if (fallbackRoot && !fallbackRoot->empty()) return text::pathFromUtf8(*fallbackRoot) / "VeltoVPN";
  return {};
}

std::filesystem::path Dir() {
  auto appData = platform::getEnv("APPDATA");
  if (appData && !appData->empty()) return dirFrom(appData, std::nullopt);
  auto root = platform::defaultUserConfigRoot();
  return dirFrom(std::nullopt, root ? std::optional<std::string>(*root) : std::nullopt);
}

Profile& profile() {
  static Profile shared(Dir(), common::systemClock());
  return shared;
}

}  // namespace store
