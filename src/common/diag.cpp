#include "common/diag.hpp"

#include "base/text.hpp"

namespace diag {

std::string formatLine(const platform::LocalTime& t, std::string_view writer, std::string_view message) {
  std::string line = text::twoDigits(t.month) + "-" + text::twoDigits(t.day) + " " + text::twoDigits(t.hour) + ":" +
                     text::twoDigits(t.minute) + ":" + text::twoDigits(t.second) + "  ";
  line += text::padRight(writer, 7);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void Log::Init(std::string writer, const std::filesystem::path& folder) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  writer_ = std::move(writer);
  path_ = folder / "veltovpn.log";
}

void Log::rotateIfLarge() {
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  if (ec || size <= kRotateAbove) return;
  auto old = path_;
  old += ".old";
  std::filesystem::remove(old, ec);
  std::filesystem::rename(path_, old, ec);
}

void Log::Line(std::string_view message) {
  std::lock_guard lock(mu_);
  if (path_.empty()) return;
  rotateIfLarge();
  platform::appendFile(path_, formatLine(now_(), writer_, message));
}

}  // namespace diag
