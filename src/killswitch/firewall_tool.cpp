#include "killswitch/firewall_tool.hpp"

namespace killswitch {

ToolRun toolRun(const base::Result<platform::ProcessResult>& ran) {
  if (!ran) return {};
  return {ran.value().exitCode == 0, ran.value().output};
}

}  // namespace killswitch
