#include "core/routing/domain_matcher.hpp"

#include "base/text.hpp"

namespace core::routing {
namespace {

// No DNS name is longer; a longer "name" comes from a hostile client, and a
// regular expression over it could run deep into the stack.
constexpr std::size_t kMaxNameLength = 255;

// "a.com." is the same name as "a.com" to every resolver: the final dot
// only says that the name is complete.
std::string_view withoutFinalDots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<DomainMatcher> DomainMatcher::create(const std::vector<std::string>& entries) {
  DomainMatcher m;
  for (const std::string& entry : entries) {
    std::string_view e = entry;
    std::size_t colon = e.find(':');
    std::string_view kind = colon == std::string_view::npos ? std::string_view() : e.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? e : e.substr(colon + 1);
    // Site lists and external files are not built into this core: taking
    // such an entry as a substring would silently match nothing.
    if (kind == "geosite" || kind == "ext") return base::Error("список сайтов \"" + entry + "\" не поддерживается");
    if (kind != "domain" && kind != "full" && kind != "regexp" && kind != "keyword") value = e;
    if (kind == "domain" || kind == "full") value = withoutFinalDots(value);
    if (value.empty()) return base::Error("пустой шаблон имени \"" + entry + "\"");
    if (kind == "domain") {
      m.suffixes_.insert(text::asciiLower(value));
    } else if (kind == "full") {
      m.full_.insert(text::asciiLower(value));
    } else if (kind == "regexp") {
      try {
        m.patterns_.emplace_back(std::string(value), std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        return base::Error("неверное регулярное выражение \"" + std::string(value) + "\"");
      }
    } else {
      m.keywords_.push_back(text::asciiLower(value));
    }
  }
  return m;
}

bool DomainMatcher::matches(std::string_view name) const {
  name = withoutFinalDots(name);
  if (name.empty() || name.size() > kMaxNameLength) return false;
  std::string lower = text::asciiLower(name);
  if (full_.count(lower) != 0) return true;
  if (!suffixes_.empty()) {
    std::string_view rest = lower;
    while (true) {
      if (suffixes_.count(std::string(rest)) != 0) return true;
      std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  for (const std::string& k : keywords_)
    if (lower.find(k) != std::string::npos) return true;
  for (const std::regex& r : patterns_)
    if (std::regex_search(lower, r)) return true;
  return false;
}

}  // namespace core::routing
