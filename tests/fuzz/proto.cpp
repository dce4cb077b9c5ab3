// One line of the control channel, read as a command (what the service gets
// from any local user) and as a reply (what the desktop program gets). What
// is read must encode to one line that reads back the same.
#include "common/proto.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

namespace {

void checkLine(const std::string& line) {
  fuzz::check(line.find('\n') == std::string::npos, "an encoded record is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto command = proto::decodeCommand(text)) {
    std::string line = proto::encode(*command);
    checkLine(line);
    auto again = proto::decodeCommand(line);
    fuzz::check(again.ok() && *again == *command, "a command reads back as it was encoded");
  }
  if (auto reply = proto::decodeReply(text)) {
    std::string line = proto::encode(*reply);
    checkLine(line);
    auto again = proto::decodeReply(line);
    fuzz::check(again.ok() && *again == *reply, "a reply reads back as it was encoded");
  }
  return 0;
}
