#pragma once

#include <cstddef>
#include <string>

#include "platform/local_channel.hpp"

namespace ipc {

// Reads line-feed-terminated messages from a connection, 4096 bytes at a time.
class LineReader {
 public:
  enum class Outcome { Line, Ended, TooLong };

  LineReader(platform::Conn& conn, std::size_t maxLine) : conn_(conn), maxLine_(maxLine) {}

  // On Line, `line` holds the message with its line feed. Ended covers the peer
  // closing (a final fragment without a line feed is dropped), a passed
  // deadline and every read error. TooLong: more than maxLine bytes arrived
  // without a line feed, and the stream can no longer be trusted.
  Outcome next(std::string& line, platform::Deadline deadline);

 private:
  platform::Conn& conn_;
  std::size_t maxLine_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

}  // namespace ipc
