#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The fixed tables that turn a site key (a service's main domain) into the
// domains and address ranges of that service, and the expansion of a user's
// site list for the mode of chosen sites.
namespace corecfg {

// Used when the site list is empty. The page offers the same keys in the same
// order as its preset.
inline constexpr std::array<std::string_view, 8> DefaultSites{
    "youtube.com", "instagram.com", "t.me", "telegram.org", "x.com", "facebook.com", "whatsapp.com", "discord.com",
};

// Site key → further domain suffixes of the same service, lower-case, in the
// order they are added.
extern const std::map<std::string_view, std::vector<std::string_view>> siteDomains;

// Site key → address ranges in CIDR notation. Telegram's clients reach its
// servers by address, so its domains alone would miss most of its traffic.
extern const std::map<std::string_view, std::vector<std::string_view>> siteRanges;

struct SiteRules {
  std::vector<std::string> domains;  // "domain:" entries, each name once
  std::vector<std::string> ranges;   // ranges, repeats kept
};

// Each key is lower-cased and trimmed, then it and its table suffixes become
// "domain:" entries unless an earlier key or suffix already brought the name
// in; its ranges are appended as they are. Only a list without elements falls
// back to DefaultSites: a list of blanks stays a (useless) choice of the user.
SiteRules expandSites(const std::vector<std::string>& sites);

}  // namespace corecfg
