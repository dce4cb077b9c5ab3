#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/spawn_setup.hpp"

extern char** environ;

namespace platform {
namespace {

class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int* out() { return &fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

base::Error errnoError(const std::string& what, int code) { return base::Error(what + ": " + std::strerror(code)); }

// Feeds the input and collects the output at the same time, so that neither
// side can fill a pipe and wait for the other.
void exchange(Fd& in, Fd& out, std::string_view input, std::string& collected) {
  std::size_t sent = 0;
  if (input.empty()) in.reset();
  char buf[4096];
  while (out.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    nfds_t n = in.get() >= 0 ? 2 : 1;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 2 && fds[1].revents != 0) {
      // A socket, not a pipe, so that a child that stops reading early costs
      // an error here instead of a SIGPIPE.
      ssize_t w = ::send(in.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) in.reset();
    }
    if (fds[0].revents != 0) {
      ssize_t r = ::read(out.get(), buf, sizeof buf);
      if (r > 0) {
        collected.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        out.reset();
      }
    }
  }
}

}  // namespace

base::Result<ProcessResult> runProcess(const std::string& program, const std::vector<std::string>& args,
                                       std::string_view input) {
  int outPair[2];
  if (::pipe2(outPair, O_CLOEXEC) != 0) return errnoError("не удалось создать канал для " + program, errno);
  Fd outRead, outWrite;
  *outRead.out() = outPair[0];
  *outWrite.out() = outPair[1];
  int inPair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    return errnoError("не удалось создать канал для " + program, errno);
  }
  Fd inOurs, inChild;
  *inOurs.out() = inPair[0];
  *inChild.out() = inPair[1];

  std::vector<char*> argv;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  {
    posix::SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), inChild.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(setup.actions(), outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(setup.actions(), outWrite.get(), STDERR_FILENO);
    rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  // Only the child may hold the write end of the output, or reading never ends.
  outWrite.reset();
  inChild.reset();
  if (rc != 0) return errnoError("не удалось запустить " + program, rc);

  ProcessResult result;
  exchange(inOurs, outRead, input, result.output);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal ends the way a shell reports it.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

base::Result<std::string> systemToolPath(std::string_view name) { return "/usr/sbin/" + std::string(name); }

std::string consoleText(const std::string& bytes) { return bytes; }

}  // namespace platform
