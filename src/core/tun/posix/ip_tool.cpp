/*
 * Runs prepared command batches through the system's ip tool, one process per batch with the lines
 * as its input, and probes for IPv6.
 */
#include "core/tun/posix/ip_tool.hpp"

#include <unistd.h>

#include "base/text.hpp"
#include "platform/process.hpp"

namespace core::tun {

base::MaybeError runIpBatches(const std::vector<routes::Batch>& batches, bool force) {
  auto ip = platform::systemToolPath("ip");
  if (!ip) return ip.error();
  for (const auto& batch : batches) {
    std::vector<std::string> args{batch.v6 ? "-6" : "-4"};
    if (force) args.push_back("-force");
    args.insert(args.end(), {"-batch", "-"});
    auto ran = platform::runProcess(*ip, args, routes::batchText(batch.lines));
    if (!ran) return ran.error().wrap("ip не запустился");
    // With force a nonzero exit code is ignored, but a process that fails to start still ends the
    // run.
    if (ran->exitCode != 0 && !force) return base::Error("ip: " + std::string(text::trimSpace(ran->output)));
  }
  return std::nullopt;
}

bool systemHasIPv6() { return ::access("/proc/net/if_inet6", F_OK) == 0; }

}  // namespace core::tun
