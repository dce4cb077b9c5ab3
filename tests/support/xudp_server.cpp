#include "support/xudp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace testing_support {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool readExactly(int fd, void* into, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(into);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const Bytes& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    ssize_t sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<std::size_t>(sent);
  }
  return true;
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A VLESS / Mux.Cool address: type 1 IPv4, 2 domain, 3 IPv6. Returns the
// bytes it took, 0 when it does not fit.
std::size_t readAddress(const std::uint8_t* p, std::size_t size, std::string& host) {
  if (size < 1) return 0;
  char text[INET6_ADDRSTRLEN] = {};
  switch (p[0]) {
    case 1:
      if (size < 5) return 0;
      ::inet_ntop(AF_INET, p + 1, text, sizeof text);
      host = text;
      return 5;
    case 3:
      if (size < 17) return 0;
      ::inet_ntop(AF_INET6, p + 1, text, sizeof text);
      host = text;
      return 17;
    case 2:
      if (size < 2 || size < 2u + p[1]) return 0;
      host.assign(reinterpret_cast<const char*>(p + 2), p[1]);
      return 2u + p[1];
    default: return 0;
  }
}

void writeAddress(Bytes& out, const std::string& host) {
  std::uint8_t raw[16];
  if (::inet_pton(AF_INET, host.c_str(), raw) == 1) {
    out.push_back(1);
    out.insert(out.end(), raw, raw + 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), raw) == 1) {
    out.push_back(3);
    out.insert(out.end(), raw, raw + 16);
  } else {
    out.push_back(2);
    out.push_back(static_cast<std::uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
  }
}

struct Session {
  std::string host;
  std::uint16_t port = 0;
};

}  // namespace

XudpServer::XudpServer(std::array<std::uint8_t, 16> userId) : userId_(userId) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&at), len);
  ::listen(listener_, 16);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = ntohs(at.sin_port);
  acceptor_ = std::thread([this] { accept(); });
}

XudpServer::~XudpServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  for (int fd : open_) ::close(fd);
}

std::vector<XudpServer::Opened> XudpServer::udpOpened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<std::string> XudpServer::sentTo() const {
  std::lock_guard lock(mu_);
  return sentTo_;
}

void XudpServer::accept() {
  for (;;) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    std::lock_guard lock(mu_);
    open_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

void XudpServer::serve(int fd) {
  ++connections_;
  std::uint8_t head[18];
  if (!readExactly(fd, head, sizeof head) || head[0] != 0 || !std::equal(userId_.begin(), userId_.end(), head + 1))
    return;
  Bytes addons(head[17]);
  std::uint8_t command = 0;
  if (!readExactly(fd, addons.data(), addons.size()) || !readExactly(fd, &command, 1)) return;
  if (command == 3) {
    if (!writeAll(fd, {0, 0})) return;
    serveMux(fd);
  } else if (command == 2) {
    serveUdp(fd);
  }
}

// Port, address, then length-prefixed datagrams echoed back the same way.
void XudpServer::serveUdp(int fd) {
  ++udpConnections_;
  std::uint8_t port[2];
  std::uint8_t type = 0;
  if (!readExactly(fd, port, 2) || !readExactly(fd, &type, 1)) return;
  std::size_t size = type == 1 ? 4 : type == 3 ? 16 : 0;
  std::uint8_t addr[256];
  if (type == 2) {
    std::uint8_t n = 0;
    if (!readExactly(fd, &n, 1)) return;
    size = n;
  }
  if (!readExactly(fd, addr, size)) return;
  Bytes reply = {0, 0};
  for (;;) {
    std::uint8_t len[2];
    if (!readExactly(fd, len, 2)) return;
    Bytes packet(u16(len));
    if (!readExactly(fd, packet.data(), packet.size())) return;
    put16(reply, static_cast<std::uint16_t>(packet.size()));
    reply.insert(reply.end(), packet.begin(), packet.end());
    if (!writeAll(fd, reply)) return;
    reply.clear();
  }
}

void XudpServer::serveMux(int fd) {
  std::map<std::uint16_t, Session> udp;
  for (;;) {
    std::uint8_t len[2];
    if (!readExactly(fd, len, 2)) return;
    Bytes meta(u16(len));
    if (meta.size() < 4 || meta.size() > 512 || !readExactly(fd, meta.data(), meta.size())) return;
    const std::uint16_t id = u16(meta.data());
    const std::uint8_t status = meta[2];
    const std::uint8_t option = meta[3];
    Bytes data;
    if (option & 1) {
      if (!readExactly(fd, len, 2)) return;
      data.resize(u16(len));
      if (!readExactly(fd, data.data(), data.size())) return;
    }
    const std::uint8_t* rest = meta.data() + 4;
    std::size_t restSize = meta.size() - 4;
    if (status == 1) {                             // New: network, port, address[, global id]
      if (restSize < 3 || rest[0] != 2) continue;  // TCP is not served
      Session s;
      s.port = u16(rest + 1);
      std::size_t used = readAddress(rest + 3, restSize - 3, s.host);
      if (used == 0) return;
      Opened o{s.host, s.port, std::nullopt};
      if (restSize - 3 - used >= 8) {
        GlobalId g;
        std::copy_n(rest + 3 + used, 8, g.begin());
        o.globalId = g;
      }
      std::lock_guard lock(mu_);
      opened_.push_back(o);
      udp[id] = s;
    }
    auto session = udp.find(id);
    if (session == udp.end()) continue;
    if (status == 3) {
      udp.erase(session);
      Bytes end;
      put16(end, 4);
      put16(end, id);
      end.push_back(3);
      end.push_back(0);
      if (!writeAll(fd, end)) return;
      continue;
    }
    if (data.empty()) continue;
    // The datagram goes where its Keep says, or to the destination.
    std::string host = session->second.host;
    std::uint16_t port = session->second.port;
    if (status == 2 && restSize >= 3 && rest[0] == 2) {
      port = u16(rest + 1);
      if (readAddress(rest + 3, restSize - 3, host) == 0) return;
    }
    {
      std::lock_guard lock(mu_);
      sentTo_.push_back(host + ":" + std::to_string(port));
    }
    Bytes m;
    put16(m, id);
    m.push_back(2);
    m.push_back(1);
    m.push_back(2);
    put16(m, port);
    writeAddress(m, host);
    Bytes frame;
    put16(frame, static_cast<std::uint16_t>(m.size()));
    frame.insert(frame.end(), m.begin(), m.end());
    put16(frame, static_cast<std::uint16_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    if (!writeAll(fd, frame)) return;
  }
}

}  // namespace testing_support
