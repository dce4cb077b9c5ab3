#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>

#include "platform/name_lookup.hpp"
#include "platform/win/wide.hpp"

namespace platform {
namespace {

// Winsock needs one start-up per process before any socket call.
void ensureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

base::Error wsaError(const std::string& what, int code = WSAGetLastError()) {
  return win::codeError(what, static_cast<DWORD>(code));
}

class SocketConn final : public Conn {
 public:
  explicit SocketConn(SOCKET s) : s_(s) {}
  ~SocketConn() override { closesocket(s_); }

  base::Result<std::size_t> readSome(char* buf, std::size_t size, Deadline deadline) override {
    for (;;) {
      if (interrupted_) return base::Error("соединение закрыто");
      int n = recv(s_, buf, static_cast<int>(size > 0x10000000 ? 0x10000000 : size), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return wsaError("чтение", code);
      if (auto err = waitFor(POLLRDNORM, deadline)) return *err;
    }
  }

  base::MaybeError writeAll(std::string_view data, Deadline deadline) override {
    while (!data.empty()) {
      if (interrupted_) return base::Error("соединение закрыто");
      int n = send(s_, data.data(), static_cast<int>(data.size() > 0x10000000 ? 0x10000000 : data.size()), 0);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return wsaError("запись", code);
      if (auto err = waitFor(POLLWRNORM, deadline)) return err;
    }
    return std::nullopt;
  }

  void interrupt() override {
    interrupted_ = true;
    shutdown(s_, SD_BOTH);
  }

  bool peerLeft() override {
    char byte;
    int n = recv(s_, &byte, 1, MSG_PEEK);
    return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
  }

 private:
  base::MaybeError waitFor(short events, Deadline deadline) {
    WSAPOLLFD p{s_, events, 0};
    int left = millisLeft(deadline);
    int r = left == 0 ? 0 : WSAPoll(&p, 1, left);
    if (r == 0) return base::Error("время ожидания истекло");
    if (r < 0) return wsaError("ожидание");
    return std::nullopt;
  }

  SOCKET s_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

base::Result<std::vector<std::string>> lookupHost(const std::string& host) {
  ensureWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(win::widen(host).c_str(), nullptr, &hints, &list);
  if (rc != 0) return wsaError("lookup " + host, rc);
  std::vector<std::string> out;
  for (ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
    wchar_t text[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (InetNtopW(a->ai_family, src, text, INET6_ADDRSTRLEN) != nullptr) out.push_back(win::narrow(text));
  }
  FreeAddrInfoW(list);
  return out;
}

base::Result<int> freeLoopbackPort() {
  ensureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    auto err = wsaError("listen 127.0.0.1:0");
    closesocket(s);
    return err;
  }
  closesocket(s);
  return static_cast<int>(ntohs(addr.sin_port));
}

base::Result<std::unique_ptr<Conn>> dialTcp(const std::string& ip, int port, std::chrono::milliseconds timeout) {
  ensureWinsock();
  sockaddr_storage ss{};
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    len = sizeof *v6;
  } else {
    return base::Error("не адрес: " + ip);
  }
  std::string where = "dial tcp " + ip + ":" + std::to_string(port);
  SOCKET s = socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket");
  auto conn = std::make_unique<SocketConn>(s);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return wsaError(where, code);
    WSAPOLLFD p{s, POLLWRNORM, 0};
    int r = WSAPoll(&p, 1, static_cast<int>(timeout.count()));
    if (r == 0) return base::Error(where + ": время ожидания истекло");
    int soErr = 0;
    int soLen = sizeof soErr;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &soLen);
    if (r < 0 || soErr != 0 || (p.revents & (POLLERR | POLLHUP)) != 0)
      return wsaError(where, r < 0 ? WSAGetLastError() : soErr);
  }
  return std::unique_ptr<Conn>(std::move(conn));
}

bool isIpLiteral(const std::string& host) {
  ensureWinsock();
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

base::MaybeError fillRandom(unsigned char* buf, std::size_t size) {
  NTSTATUS st = BCryptGenRandom(nullptr, buf, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0) return base::Error("BCryptGenRandom: " + std::to_string(static_cast<long>(st)));
  return std::nullopt;
}

}  // namespace platform
