#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

namespace platform {

void showError(std::string_view, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
