#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system.hpp"

// The plain-text diagnostic log that both programs append to; the writer
// column tells them apart.
namespace diag {

inline constexpr std::uintmax_t kRotateAbove = 524288;

// "03-07 14:05:09  служба  message\n": month-day time, two blanks, the writer
// padded to 7 characters, one blank, the message.
std::string formatLine(const platform::LocalTime& t, std::string_view writer, std::string_view message);

class Log {
 public:
  using Now = std::function<platform::LocalTime()>;
  explicit Log(Now now = platform::localNow) : now_(std::move(now)) {}

  // Creates the folder; when that fails the log stays off for good.
  void Init(std::string writer, const std::filesystem::path& folder);
  // Nothing is written before Init; every failure loses the line quietly.
  void Line(std::string_view message);

 private:
  void rotateIfLarge();

  Now now_;
  std::mutex mu_;
  std::string writer_;
  std::filesystem::path path_;
};

}  // namespace diag
