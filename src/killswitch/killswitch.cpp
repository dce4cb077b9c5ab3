#include "killswitch/killswitch.hpp"

#include "base/text.hpp"
#include "killswitch/netsh_args.hpp"

namespace killswitch {
base::MaybeError KillSwitch::run(const std::vector<std::string>& args) {
  ToolRun r = tool_.run(args);
  if (r.ok) return std::nullopt;
  return base::Error("netsh " + text::join(args, " ") + ": " + std::string(text::trimSpace(r.output)));
}

base::MaybeError KillSwitch::replaceRule(std::string_view name, const std::vector<std::string>& addArgs) {
  // Deleting a rule that is not there fails, which is fine: only the add counts.
  run(deleteRuleArgs(name));
  return run(addArgs);
}

base::MaybeError KillSwitch::allowProgram(std::string_view name, std::string_view path) {
  return replaceRule(name, allowProgramArgs(name, path));
}

base::MaybeError KillSwitch::allowFrom(std::string_view name, std::string_view localAddresses) {
  return replaceRule(name, allowFromArgs(name, localAddresses));
}

base::MaybeError KillSwitch::allowTo(std::string_view name, std::string_view remoteAddresses) {
  return replaceRule(name, allowToArgs(name, remoteAddresses));
}

base::MaybeError KillSwitch::Enable(std::string_view programPath, const std::vector<std::string>& adapterAddresses) {
  if (auto err = allowProgram(kServiceRule, programPath)) return err;
  if (auto err = allowFrom(kAdapterRule, text::join(adapterAddresses, ","))) return err;
  if (auto err = allowTo(kLocalNetworkRule, kLocalDestinations)) return err;
  if (auto err = run(outboundPolicyArgs(true))) return err->wrap("не удалось закрыть исходящий трафик");
  journal_.add(journal::kInfo, "защита от утечки включена");
  return std::nullopt;
}

base::MaybeError KillSwitch::Disable() {
  base::MaybeError policy = run(outboundPolicyArgs(false));
  for (auto name : {kServiceRule, kAdapterRule, kLocalNetworkRule}) run(deleteRuleArgs(name));
  if (policy) return policy->wrap("не удалось вернуть исходящий трафик");
  journal_.add(journal::kInfo, "защита от утечки выключена");
  return std::nullopt;
}

base::MaybeError KillSwitch::Cleanup() {
  // netsh answers a non-zero code when no rule has the name: nothing was left.
  if (run(showRuleArgs(kServiceRule))) return std::nullopt;
  journal_.add(journal::kWarn, "нашёл брошенный запрет защиты от утечки — снимаю");
  return Disable();
}

}  // namespace killswitch
