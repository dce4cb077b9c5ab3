#include "ipc/line_reader.hpp"

namespace ipc {

LineReader::Outcome LineReader::next(std::string& line, platform::Deadline deadline) {
  constexpr std::size_t kChunk = 4096;
  for (;;) {
    std::size_t lf = buf_.find('\n', scanned_);
    if (lf != std::string::npos) {
      if (lf + 1 > maxLine_) return Outcome::TooLong;
      line.assign(buf_, 0, lf + 1);
      buf_.erase(0, lf + 1);
      scanned_ = 0;
      return Outcome::Line;
    }
    scanned_ = buf_.size();
    if (buf_.size() >= maxLine_) return Outcome::TooLong;
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto n = conn_.readSome(buf_.data() + old, kChunk, deadline);
    buf_.resize(old + (n ? *n : 0));
    if (!n || *n == 0) return Outcome::Ended;
  }
}

}  // namespace ipc
