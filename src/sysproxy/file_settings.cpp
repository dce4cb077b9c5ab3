/*
 * Keeps the Internet settings in a JSON file on systems without the registry. Opening reads the
 * file into a key object, which answers reads from memory and writes the whole file after a
 * change. A missing file opens as an empty key, while an unreadable or damaged one refuses to
 * open, so it is not replaced by an empty set. An open key does not see later changes to the file,
 * so two keys open at once would overwrite each other's values.
 */
#include "sysproxy/file_settings.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/files.hpp"
#include "common/json_parse.hpp"
#include "platform/user_files.hpp"

namespace sysproxy {
namespace {

using platform::InternetSettings;
using platform::InternetSettingsKey;

// The real key holds a handful of values; anything bigger is not ours.
constexpr std::uintmax_t kMaxFile = 64 * 1024;

class FileKey final : public InternetSettingsKey {
 public:
  FileKey(std::filesystem::path dir, nlohmann::ordered_json values)
      : dir_(std::move(dir)), values_(std::move(values)) {}

  std::uint32_t readNumber(const std::string& name) override {
    auto it = values_.find(name);
    if (it == values_.end() || !it->is_number_unsigned()) return 0;
    auto v = it->get<std::uint64_t>();
    // 4294967297 cut to 32 bits would read as 1, so a number that does not fit reads as 0, the
    // same as a missing value.
    return v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
  }

  std::string readText(const std::string& name) override {
    auto it = values_.find(name);
    if (it == values_.end() || !it->is_string()) return {};
    return it->get<std::string>();
  }

  base::MaybeError writeNumber(const std::string& name, std::uint32_t value) override {
    // The value changes in memory before the save, so after a failed save this key still returns
    // the new value, and the next save that succeeds writes it too.
    values_[name] = value;
    return save();
  }

  base::MaybeError writeText(const std::string& name, const std::string& value) override {
    values_[name] = value;
    return save();
  }

  base::MaybeError remove(const std::string& name) override {
    // Removing a value that is not there succeeds without touching the file.
    if (values_.erase(name) == 0) return std::nullopt;
    return save();
  }

 private:
  base::MaybeError save() {
    if (auto err = platform::makeUserFolder(dir_)) return err->wrap("параметры Интернета не записаны");
    auto text = values_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (!files::replaceWhole(dir_ / kInternetSettingsFile, text, platform::FileAccess::Private))
      return base::Error("параметры Интернета не записаны");
    return std::nullopt;
  }

  std::filesystem::path dir_;
  nlohmann::ordered_json values_;
};

class FileSettings final : public InternetSettings {
 public:
  explicit FileSettings(std::filesystem::path dir) : dir_(std::move(dir)) {}

  base::Result<std::unique_ptr<InternetSettingsKey>> open() override {
    if (dir_.empty()) return base::Error("параметры Интернета недоступны: папка профиля неизвестна");
    auto path = dir_ / kInternetSettingsFile;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // `exists` returns false both for a missing file and for a failed check, and only the
      // failure sets `ec`. Without this test a file that cannot be reached would look like an
      // empty key.
      if (ec) return base::Error("параметры Интернета не читаются: " + ec.message());
      return std::unique_ptr<InternetSettingsKey>(new FileKey(dir_, nlohmann::ordered_json::object()));
    }
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFile) return base::Error("параметры Интернета не читаются");
    auto content = files::readAll(path);
    if (!content) return base::Error("параметры Интернета не читаются");
    auto values = jsonf::parse<nlohmann::ordered_json>(*content, false);
    // Text that does not parse gives a discarded value, which is not an object, so broken JSON and
    // valid JSON of another kind both end here.
    if (!values.is_object()) return base::Error("параметры Интернета повреждены");
    return std::unique_ptr<InternetSettingsKey>(new FileKey(dir_, std::move(values)));
  }

  // Programs on Linux read the proxy from their own settings or the
  // environment; nobody listens for this file changing.
  void refresh() override {}

 private:
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<InternetSettings> fileInternetSettings(const std::filesystem::path& profileDir) {
  return std::make_unique<FileSettings>(profileDir);
}

std::unique_ptr<InternetSettings> userInternetSettings(const std::filesystem::path& profileDir) {
#ifdef _WIN32
  (void)profileDir;
  return platform::registryInternetSettings();
#else
  return fileInternetSettings(profileDir);
#endif
}

}  // namespace sysproxy
