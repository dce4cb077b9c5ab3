#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace killswitch {

// How one run of the firewall tool ended. A tool that could not even be
// started counts as failed with empty output.
struct ToolRun {
  bool ok = false;
  std::string output;
};

// The system's firewall tool, driven by `netsh advfirewall` argument lists.
class FirewallTool {
 public:
  virtual ~FirewallTool() = default;
  virtual ToolRun run(const std::vector<std::string>& args) = 0;
};

// A finished program succeeded when its exit code is zero.
ToolRun toolRun(const base::Result<platform::ProcessResult>& ran);

// netsh on Windows; its nftables stand-in on Linux.
std::unique_ptr<FirewallTool> systemFirewallTool();

}  // namespace killswitch
