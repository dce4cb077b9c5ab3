/*
 * Supplies in-memory Internet settings, a clock that stands still and a readable diagnostic log
 * for tests. A test fills values, lets the code open keys and write through them, then inspects
 * the values and counters. Keys keep no data of their own but work on the FakeSettings that opened
 * them, so that object must outlive them.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/files.hpp"
#include "platform/internet_settings.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// The user's Internet settings in memory, typed like the registry, counting
// every open and write and able to refuse opening.
class FakeSettings final : public platform::InternetSettings {
 public:
  using Value = std::variant<std::uint32_t, std::string>;
  // Held here and not in the key, so contents survive closing a key and are shared by keys open at
  // the same time.
  std::map<std::string, Value> values;
  bool refuse = false;
  int opens = 0;
  int writes = 0;
  int refreshes = 0;
  // Called before each write, with the value's name.
  std::function<void(const std::string&)> beforeWrite;

  base::Result<std::unique_ptr<platform::InternetSettingsKey>> open() override {
    // Counted before the refusal, so failed attempts to open are included.
    ++opens;
    if (refuse) return base::Error("нет доступа");
    return std::unique_ptr<platform::InternetSettingsKey>(new Key(*this));
  }
  void refresh() override { ++refreshes; }

 private:
  class Key final : public platform::InternetSettingsKey {
   public:
    explicit Key(FakeSettings& s) : s_(s) {}
    std::uint32_t readNumber(const std::string& name) override {
      auto it = s_.values.find(name);
      // A missing value and one of the wrong type both read as 0: the text "1" gives 0, not 1.
      if (it == s_.values.end() || !std::holds_alternative<std::uint32_t>(it->second)) return 0;
      return std::get<std::uint32_t>(it->second);
    }
    std::string readText(const std::string& name) override {
      auto it = s_.values.find(name);
      if (it == s_.values.end() || !std::holds_alternative<std::string>(it->second)) return {};
      return std::get<std::string>(it->second);
    }
    base::MaybeError writeNumber(const std::string& name, std::uint32_t value) override {
      wrote(name);
      s_.values[name] = value;
      return std::nullopt;
    }
    base::MaybeError writeText(const std::string& name, const std::string& value) override {
      wrote(name);
      s_.values[name] = value;
      return std::nullopt;
    }
    base::MaybeError remove(const std::string& name) override {
      // Counts as a write even when there is no such value to erase.
      wrote(name);
      s_.values.erase(name);
      return std::nullopt;
    }

   private:
    void wrote(const std::string& name) {
      // Runs before the counter and the value change, so the hook still sees the old state and may
      // alter it first.
      if (s_.beforeWrite) s_.beforeWrite(name);
      ++s_.writes;
    }
    FakeSettings& s_;
  };
};

class StillClock final : public common::Clock {
 public:
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  // Returns at once, reporting a stop only if it was already raised.
  bool waitOrStop(common::StopSignal& stop, std::chrono::milliseconds) override { return stop.raised(); }
};

// A diagnostic log in a folder of its own, read back line by line without
// the time and writer columns.
class LogFile {
 public:
  // The writer name must match the one lines() searches for to find where a message begins.
  LogFile() { log.Init("окно", dir.path()); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    auto all = files::readAll(dir.path() / "veltovpn.log").value_or("");
    std::size_t at = 0;
    while (at < all.size()) {
      auto end = all.find('\n', at);
      // A last line without a line end is still returned.
      if (end == std::string::npos) end = all.size();
      auto line = all.substr(at, end - at);
      // "MM-DD hh:mm:ss  окно    message": the message follows the writer's
      // padded column.
      auto from = line.find("окно");
      // Skips the name and its padding, so "окно    message" gives "message". A line without the
      // name is kept whole, and one with nothing after it becomes empty.
      from = from == std::string::npos ? 0 : line.find_first_not_of(' ', from + std::string("окно").size());
      out.push_back(from == std::string::npos ? std::string() : line.substr(from));
      at = end + 1;
    }
    return out;
  }

  // Declared before log, so the folder exists before the log is set up and is destroyed after it.
  TempDir dir;
  diag::Log log;
};

}  // namespace testing_support
