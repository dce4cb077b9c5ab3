#include "corecfg/sites.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "base/text.hpp"
#include "common/files.hpp"

namespace {

using Strings = std::vector<std::string>;

// The page offers the same keys in the same order as its preset; a change on
// one side only would make the preset and the empty-list fallback disagree.
TEST(SiteTables, DefaultSitesAreThePagePreset) {
  auto script = files::readAll(text::pathFromUtf8(PAGE_SCRIPT));
  ASSERT_TRUE(script.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*script, m, std::regex(R"(const PRESET_SITES = \[([^\]]*)\];)")));
  std::string list = m[1];
  Strings preset;
  std::regex item(R"re("([^"]*)")re");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
    preset.push_back((*it)[1]);
  EXPECT_EQ(preset, Strings(corecfg::DefaultSites.begin(), corecfg::DefaultSites.end()));
}

TEST(SiteTables, CountsPerService) {
  std::map<std::string_view, std::size_t> counts;
  for (const auto& [key, suffixes] : corecfg::siteDomains) counts[key] = suffixes.size();
  std::map<std::string_view, std::size_t> want{
      {"youtube.com", 7}, {"instagram.com", 3}, {"facebook.com", 5}, {"t.me", 4},        {"telegram.org", 4},
      {"x.com", 3},       {"twitter.com", 3},   {"whatsapp.com", 2}, {"discord.com", 5},
  };
  EXPECT_EQ(counts, want);
  for (auto key : corecfg::DefaultSites) EXPECT_TRUE(corecfg::siteDomains.contains(key)) << key;

  for (const auto& [key, suffixes] : corecfg::siteDomains) {
    std::set<std::string_view> distinct(suffixes.begin(), suffixes.end());
    EXPECT_EQ(distinct.size(), suffixes.size()) << key;
    for (auto s : suffixes) {
      EXPECT_FALSE(s.empty()) << key;
      EXPECT_EQ(text::toLower(s), s) << key;
      EXPECT_NE(s, key);
    }
  }
}

TEST(SiteTables, TelegramRangesForBothKeys) {
  ASSERT_EQ(corecfg::siteRanges.size(), 2u);
  const auto& ranges = corecfg::siteRanges.at("t.me");
  EXPECT_EQ(corecfg::siteRanges.at("telegram.org"), ranges);
  ASSERT_EQ(ranges.size(), 11u);
  std::regex v4(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})/(\d{1,2}))");
  std::regex v6(R"([0-9a-f:]+::/\d{1,3})");
  auto isV4 = [&](std::string_view r) { return std::regex_match(std::string(r), v4); };
  auto isV6 = [&](std::string_view r) { return std::regex_match(std::string(r), v6); };
  EXPECT_EQ(std::count_if(ranges.begin(), ranges.end(), isV4), 8);
  EXPECT_EQ(std::count_if(ranges.begin(), ranges.end(), isV6), 3);
}

TEST(SiteExpansion, EmptyListTakesTheDefaults) {
  auto rules = corecfg::expandSites({});
  ASSERT_EQ(rules.domains.size(), 34u);
  EXPECT_EQ(rules.domains.front(), "domain:youtube.com");
  EXPECT_EQ(rules.domains[8], "domain:instagram.com");
  EXPECT_EQ(std::set<std::string>(rules.domains.begin(), rules.domains.end()).size(), 34u);
  EXPECT_EQ(rules.ranges.size(), 22u);  // once for each Telegram key
}

TEST(SiteExpansion, Cases) {
  struct Case {
    const char* name;
    Strings sites;
    Strings domains;
    std::size_t ranges;
  };
  const Strings kDiscord = {"domain:discord.com",    "domain:discord.gg",    "domain:discordapp.com",
                            "domain:discordapp.net", "domain:discord.media", "domain:discordcdn.com"};
  for (const auto& c : std::initializer_list<Case>{
           {"outside the tables, trimmed and lower-cased", {"  Example.ORG \t"}, {"domain:example.org"}, 0},
           {"only blanks are not replaced by the defaults", {"", "   ", "\t"}, {}, 0},
           {"letter case makes no second entry", {"Example.org", "example.ORG"}, {"domain:example.org"}, 0},
           {"no-break spaces trimmed too", {"\u00a0Discord.com\u00a0"}, kDiscord, 0},
           {"non-Latin letters lower-cased", {"ПРИМЕР.РФ"}, {"domain:пример.рф"}, 0},
           {"ranges of a key",
            {"telegram.org"},
            {"domain:telegram.org", "domain:t.me", "domain:telegram.me", "domain:telesco.pe", "domain:tdesktop.com"},
            11},
           // A key that an earlier key's suffixes brought in adds no entry,
           // but its ranges still come along, repeats and all.
           {"seen names shared between keys and suffixes",
            {"t.me", "TELEGRAM.org"},
            {"domain:t.me", "domain:telegram.org", "domain:telegram.me", "domain:telesco.pe", "domain:tdesktop.com"},
            22},
           {"former name of X",
            {"twitter.com", "x.com"},
            {"domain:twitter.com", "domain:x.com", "domain:twimg.com", "domain:t.co"},
            0},
       }) {
    auto rules = corecfg::expandSites(c.sites);
    EXPECT_EQ(rules.domains, c.domains) << c.name;
    EXPECT_EQ(rules.ranges.size(), c.ranges) << c.name;
  }
}

}  // namespace
