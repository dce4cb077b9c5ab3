#include "corecfg/sites.hpp"

#include <set>

#include "base/text.hpp"

namespace corecfg {

// clang-format off
const std::map<std::string_view, std::vector<std::string_view>> siteDomains{
    {"youtube.com", {"youtu.be", "googlevideo.com", "ytimg.com", "ggpht.com", "youtube-nocookie.com",
                     "youtubei.googleapis.com", "yt3.googleusercontent.com"}},
    {"instagram.com", {"cdninstagram.com", "fbcdn.net", "facebook.net"}},
    {"facebook.com", {"fbcdn.net", "facebook.net", "fb.com", "fbsbx.com", "messenger.com"}},
    {"t.me", {"telegram.org", "telegram.me", "telesco.pe", "tdesktop.com"}},
    {"telegram.org", {"t.me", "telegram.me", "telesco.pe", "tdesktop.com"}},
    {"x.com", {"twitter.com", "twimg.com", "t.co"}},
    {"twitter.com", {"x.com", "twimg.com", "t.co"}},
    {"whatsapp.com", {"whatsapp.net", "wa.me"}},
    {"discord.com", {"discord.gg", "discordapp.com", "discordapp.net", "discord.media", "discordcdn.com"}},
};

namespace {
// The blocks Telegram publishes for its own servers.
const std::vector<std::string_view> kTelegramRanges{
    "91.108.56.0/22", "91.108.4.0/22", "91.108.8.0/22", "91.108.16.0/22",
    "91.108.12.0/22", "149.154.160.0/20", "91.105.192.0/23", "91.108.20.0/22",
    "2001:b28:f23d::/48", "2001:b28:f23f::/48", "2001:67c:4e8::/48",
};
}  // namespace

const std::map<std::string_view, std::vector<std::string_view>> siteRanges{
    {"t.me", kTelegramRanges},
    {"telegram.org", kTelegramRanges},
};
// clang-format on

namespace {

// The white space of Unicode in UTF-8, so that a blank pasted from a web page
// (no-break space and the like) is trimmed as well as an ordinary one.
constexpr std::array<std::string_view, 25> kSpaces{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

std::string_view trimSpace(std::string_view s) {
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (auto space : kSpaces) {
      if (s.starts_with(space)) {
        s.remove_prefix(space.size());
        trimmed = true;
      }
      if (s.ends_with(space)) {
        s.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return s;
}

const std::vector<std::string_view>& lookup(const std::map<std::string_view, std::vector<std::string_view>>& table,
                                            std::string_view key) {
  static const std::vector<std::string_view> kNone;
  auto it = table.find(key);
  return it == table.end() ? kNone : it->second;
}

}  // namespace

SiteRules expandSites(const std::vector<std::string>& sites) {
  std::vector<std::string> keys(sites);
  if (keys.empty()) keys.assign(DefaultSites.begin(), DefaultSites.end());

  SiteRules rules;
  std::set<std::string, std::less<>> seen;
  auto addDomain = [&](std::string_view name) {
    if (name.empty() || !seen.emplace(name).second) return;
    rules.domains.push_back("domain:" + std::string(name));
  };
  for (const auto& site : keys) {
    std::string key = text::toLower(trimSpace(site));
    addDomain(key);
    for (auto suffix : lookup(siteDomains, key)) addDomain(suffix);
    for (auto range : lookup(siteRanges, key)) rules.ranges.emplace_back(range);
  }
  return rules;
}

}  // namespace corecfg
