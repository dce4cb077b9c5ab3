/*
 * Watches the kernel's IPv4 and IPv6 route notices on a netlink socket and reports a changed
 * default route. A read loop parses each batch and passes default routes to NetworkChanges; every
 * relevant batch restarts a quiet timer, and when that runs out the accumulated state decides
 * whether the callback runs. The handlers hold a bare pointer to the watch, so it has to outlive
 * them even after stop.
 */
#include "core/net/network_watch.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/net/network_changes.hpp"

namespace core {
namespace {

namespace asio = boost::asio;

// Route notices of the kernel (rtnetlink) for both families.
class RouteWatch final : public NetworkWatch {
 public:
  RouteWatch(asio::io_context& io, int fd, std::function<void()> changed)
      : fd_(io, fd), timer_(io), changed_(std::move(changed)) {}

  void read() {
    fd_.async_read_some(asio::buffer(buffer_, sizeof buffer_), [this](boost::system::error_code ec, std::size_t n) {
      // A read that finished just before stop still arrives without an error, hence the check for
      // a closed descriptor.
      if (ec == asio::error::operation_aborted || !fd_.is_open()) return;
      // The kernel dropped notices because the socket's queue was full; the socket stays usable,
      // so this counts as a change and reading goes on.
      if (ec == asio::error::no_buffer_space) {
        changes_.noteLost();
        quietThenDecide();
      } else if (ec) {
        return;
      } else if (noteRoutes(n)) {
        quietThenDecide();
      }
      read();
    });
  }

  void stop() override {
    boost::system::error_code ignored;
    fd_.close(ignored);
    timer_.cancel();
  }

 private:
  // Each notice restarts the wait, so a burst is decided on once.
  void quietThenDecide() {
    // Setting a new expiry cancels the wait in progress, whose handler then sees an error. Notices
    // at 0, 400 and 900 ms lead to one decision, at 1900 ms.
    timer_.expires_after(kNetworkQuietPeriod);
    timer_.async_wait([this](boost::system::error_code ec) {
      // take resets what later changes are compared with, so it is asked last, once the wait is
      // known to have run its full time.
      if (!ec && fd_.is_open() && changes_.take()) changed_();
    });
  }

  // Notes the default routes of the main table among the notices; true when
  // there was one.
  bool noteRoutes(std::size_t size) {
    bool noted = false;
    int left = static_cast<int>(size);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer_); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != RTM_NEWROUTE && h->nlmsg_type != RTM_DELROUTE) continue;
      auto* r = static_cast<rtmsg*>(NLMSG_DATA(h));
      // A default route has a destination prefix of length 0; the type check leaves out
      // unreachable and blackhole routes.
      if (r->rtm_dst_len != 0 || r->rtm_type != RTN_UNICAST) continue;
      // The header's table field has only 8 bits, so a table attribute, when present, replaces it.
      std::uint32_t table = r->rtm_table, oif = 0, metric = 0;
      std::string gateway;
      int attrs = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(r); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
        std::size_t length = RTA_PAYLOAD(a);
        if (a->rta_type == RTA_TABLE && length == 4) std::memcpy(&table, data, 4);
        if (a->rta_type == RTA_OIF && length == 4) std::memcpy(&oif, data, 4);
        if (a->rta_type == RTA_PRIORITY && length == 4) std::memcpy(&metric, data, 4);
        if (a->rta_type == RTA_GATEWAY) {
          for (std::size_t i = 0; i < length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            gateway += hex;
          }
        }
      }
      if (table != RT_TABLE_MAIN) continue;
      // An IPv4 route through that gateway on interface 3 with metric 600 gets the key "2 c0a80101
      // 3 600"; with another metric it is another route.
      changes_.note(
          std::to_string(r->rtm_family) + " " + gateway + " " + std::to_string(oif) + " " + std::to_string(metric),
          h->nlmsg_type == RTM_NEWROUTE);
      noted = true;
    }
    return noted;
  }

  asio::posix::stream_descriptor fd_;
  asio::steady_timer timer_;
  std::function<void()> changed_;
  NetworkChanges changes_;
  alignas(nlmsghdr) unsigned char buffer_[32768];
};

}  // namespace

base::Result<std::unique_ptr<NetworkWatch>> watchNetwork(asio::io_context& io, std::function<void()> changed) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return base::Error(std::string("не слежу за сетью: ") + std::strerror(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return base::Error(std::string("не слежу за сетью: ") + std::strerror(e));
  }
  auto watch = std::make_unique<RouteWatch>(io, fd, std::move(changed));
  watch->read();
  return std::unique_ptr<NetworkWatch>(std::move(watch));
}

}  // namespace core
