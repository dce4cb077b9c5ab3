#include "journal/journal.hpp"

#include "base/text.hpp"
#include "common/files.hpp"

namespace journal {
namespace {
void keepNewest(std::vector<std::string>& lines) {
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.end() - kMaxLines);
}
}  // namespace

std::string formatLine(const platform::LocalTime& t, std::string_view mark, std::string_view text) {
  std::string line = text::twoDigits(t.day) + "." + text::twoDigits(t.month) + " " + text::twoDigits(t.hour) + ":" +
                     text::twoDigits(t.minute) + ":" + text::twoDigits(t.second) + "  ";
  line += mark;
  line += text;
  return line;
}

std::vector<std::string> splitFile(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t lf = data.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(data.substr(start));
      break;
    }
    lines.emplace_back(data.substr(start, lf - start));
    start = lf + 1;
  }
  keepNewest(lines);
  return lines;
}

void Journal::Init(const std::filesystem::path& folder) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  path_ = folder / "journal.txt";
  if (auto data = files::readAll(path_)) lines_ = splitFile(*data);
}

void Journal::add(std::string_view mark, std::string_view text) {
  std::string joined(mark);
  joined += text;
  // The diagnostic log has its own lock; it is written before ours is taken so
  // that the two locks are never held together.
  log_.Line(joined);
  std::lock_guard lock(mu_);
  lines_.push_back(formatLine(now_(), mark, text));
  keepNewest(lines_);
  if (path_.empty()) return;
  std::string whole;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) whole += '\n';
    whole += lines_[i];
  }
  files::replaceWhole(path_, whole);
}

std::vector<std::string> Journal::Read() {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace journal
