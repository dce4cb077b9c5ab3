#pragma once

#include <map>
#include <string>
#include <string_view>

namespace api {

// Latency per location code, in milliseconds.
using Pings = std::map<std::string, int>;

// A URL query component: letters, digits and "-_.~" stay, a space becomes
// "+", every other byte "%XX" with uppercase hex digits.
std::string queryEscape(std::string_view s);

// One URL path segment: letters, digits and "-_.~" stay, every other byte
// (a "/" above all, so a slot can never reach another path) becomes "%XX".
std::string pathEscape(std::string_view s);

// "code:ms" for every entry, sorted as texts and joined with ","; empty for no
// entries. The backend reads it from the query and from a body alike.
std::string pingsText(const Pings& pings);

}  // namespace api
