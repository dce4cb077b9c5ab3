#include "support/held_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace testing_support {
namespace {

socklen_t fill(const std::string& address, std::uint16_t port, sockaddr_storage& ss) {
  ss = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  return sizeof *v6;
}

std::unique_ptr<HeldListener> listenOn(const ListenSpec& spec, std::uint16_t port) {
  sockaddr_storage ss;
  socklen_t len = fill(spec.address, port, ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Backlog 0 leaves room for exactly one finished handshake.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, spec.held ? 0 : 64) != 0) {
    ::close(fd);
    return nullptr;
  }
  int filler = -1;
  if (spec.held) {
    filler = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      if (filler >= 0) ::close(filler);
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<HeldListener>(fd, filler);
}

}  // namespace

HeldListener::~HeldListener() {
  stop_ = true;
  if (pacer_.joinable()) pacer_.join();
  if (filler_ >= 0) ::close(filler_);
  ::close(fd_);
}

void HeldListener::release() {
  if (filler_ < 0) return;
  int taken = ::accept(fd_, nullptr, nullptr);
  if (taken >= 0) ::close(taken);
  // Linux takes a second listen() on a listening socket as a new backlog.
  ::listen(fd_, 64);
}

void HeldListener::pace(std::chrono::milliseconds interval) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  pacer_ = std::thread([this, interval] {
    auto step = std::chrono::milliseconds(10);
    for (auto waited = std::chrono::milliseconds(0); !stop_ && waited < std::chrono::minutes(1); waited += step) {
      std::this_thread::sleep_for(step);
      if ((waited + step) % interval != std::chrono::milliseconds(0)) continue;
      int taken = ::accept(fd_, nullptr, nullptr);
      if (taken >= 0) ::close(taken);
    }
  });
}

std::vector<std::unique_ptr<HeldListener>> listenOnOnePort(const std::vector<ListenSpec>& specs, std::uint16_t& port) {
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    port = static_cast<std::uint16_t>(ports(pick));
    std::vector<std::unique_ptr<HeldListener>> out;
    for (const auto& spec : specs) {
      auto l = listenOn(spec, port);
      if (!l) break;
      out.push_back(std::move(l));
    }
    if (out.size() == specs.size()) return out;
  }
  return {};
}

}  // namespace testing_support
