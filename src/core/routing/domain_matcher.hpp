#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"

namespace core::routing {

// The `domain` list of one rule, compiled once. Entries: "domain:a.com" (a.com
// and every name below it on a label boundary), "full:a.com" (that name only),
// "regexp:..." (ECMAScript, searched anywhere in the name), "keyword:..." or a
// bare text (substring). Names are compared in lower case and without a final
// dot, ASCII as given: an international name matches in the form the rule
// writes it (punycode in the service's documents, as clients send it).
class DomainMatcher {
 public:
  static base::Result<DomainMatcher> create(const std::vector<std::string>& entries);

  bool matches(std::string_view name) const;

 private:
  std::unordered_set<std::string> full_;
  std::unordered_set<std::string> suffixes_;
  std::vector<std::string> keywords_;
  std::vector<std::regex> patterns_;
};

}  // namespace core::routing
