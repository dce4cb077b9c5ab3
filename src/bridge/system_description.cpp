#include "bridge/system_description.hpp"

#include <map>

#include "base/text.hpp"

namespace bridge {
namespace {

// One value of an os-release line: quotes removed, and inside double quotes
// the backslash escapes of the shell's quoting.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string describeWindows(const std::optional<WindowsVersion>& version) {
  if (!version) return kUnknownSystem;
  std::string desc(text::trimSpace(version->productName + " " + version->displayVersion));
  if (!version->currentBuild.empty()) desc += " (сборка " + version->currentBuild + ")";
  return text::trimSpace(desc).empty() ? kUnknownSystem : desc;
}

std::string describeOsRelease(std::string_view osRelease) {
  std::map<std::string, std::string, std::less<>> values;
  std::size_t at = 0;
  while (at < osRelease.size()) {
    std::size_t lf = osRelease.find('\n', at);
    if (lf == std::string_view::npos) lf = osRelease.size();
    std::string_view line = text::trimSpace(osRelease.substr(at, lf - at));
    at = lf + 1;
    std::size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    values[std::string(line.substr(0, eq))] = unquote(text::trimSpace(line.substr(eq + 1)));
  }
  auto value = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : std::string(text::trimSpace(it->second));
  };
  std::string desc = value("PRETTY_NAME");
  if (desc.empty()) desc = std::string(text::trimSpace(value("NAME") + " " + value("VERSION_ID")));
  return desc.empty() ? kUnknownSystem : desc;
}

}  // namespace bridge
