#include "platform/launch_url.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/spawn_setup.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace platform {

base::MaybeError launchUrl(const std::string& url) {
  auto chosen = getEnv("VELTOVPN_OPEN_COMMAND");
  std::string program = chosen && !chosen->empty() ? *chosen : "xdg-open";
  std::vector<std::string> words{program, url};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  {
    // Nothing on standard input and output: the browser host's standard
    // output carries the page address, and whatever a browser prints must not
    // mix into it.
    posix::SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  if (rc != 0) return base::Error("не удалось запустить " + program + ": " + std::strerror(rc));
  // Nobody waits for the browser, but its end is collected, so that it leaves
  // no zombie behind for the life of the program.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the finished browser stays a zombie until the program
    // ends; the address was opened all the same.
  }
  return std::nullopt;
}

}  // namespace platform
