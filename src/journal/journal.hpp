#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/diag.hpp"
#include "platform/system.hpp"

// The service's short story of what it did with the tunnel, in Russian for
// people: kept in memory and in journal.txt, handed out whole on request.
namespace journal {

inline constexpr std::size_t kMaxLines = 400;

// Marks in front of the text.
inline constexpr std::string_view kInfo = "";
inline constexpr std::string_view kWarn = "! ";
inline constexpr std::string_view kFail = "✕ ";

// "07.03 14:05:09  " + mark + text.
std::string formatLine(const platform::LocalTime& t, std::string_view mark, std::string_view text);

// The lines of a journal file: split at line feeds, no empty line after a
// final line feed, carriage returns kept, only the newest kMaxLines.
std::vector<std::string> splitFile(std::string_view data);

class Journal {
 public:
  using Now = std::function<platform::LocalTime()>;
  explicit Journal(diag::Log& log, Now now = platform::localNow) : log_(log), now_(std::move(now)) {}

  // Takes the file in `folder` as the journal's home and loads what it holds.
  void Init(const std::filesystem::path& folder);
  void add(std::string_view mark, std::string_view text);
  std::vector<std::string> Read();

 private:
  diag::Log& log_;
  Now now_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::filesystem::path path_;
};

}  // namespace journal
