#include "killswitch/netsh_args.hpp"

namespace killswitch {
namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

Args addRule(std::string_view name) {
  return {"advfirewall", "firewall", "add", "rule", join("name=", name), "dir=out", "action=allow", "enable=yes"};
}

}  // namespace

Args deleteRuleArgs(std::string_view name) {
  return {"advfirewall", "firewall", "delete", "rule", join("name=", name)};
}

Args showRuleArgs(std::string_view name) { return {"advfirewall", "firewall", "show", "rule", join("name=", name)}; }

Args allowProgramArgs(std::string_view name, std::string_view path) {
  Args a = addRule(name);
  a.insert(a.end(), {join("program=", path), "profile=any"});
  return a;
}

Args allowFromArgs(std::string_view name, std::string_view localAddresses) {
  Args a = addRule(name);
  a.insert(a.end(), {join("localip=", localAddresses), "remoteip=any", "profile=any"});
  return a;
}

Args allowToArgs(std::string_view name, std::string_view remoteAddresses) {
  Args a = addRule(name);
  a.insert(a.end(), {join("remoteip=", remoteAddresses), "profile=any"});
  return a;
}

Args outboundPolicyArgs(bool blockOutbound) {
  return {"advfirewall", "set", "allprofiles", "firewallpolicy",
          blockOutbound ? "blockinbound,blockoutbound" : "blockinbound,allowoutbound"};
}

}  // namespace killswitch
