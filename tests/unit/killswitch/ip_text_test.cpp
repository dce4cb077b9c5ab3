#include "killswitch/ip_text.hpp"

#include <gtest/gtest.h>

namespace {

using killswitch::IpFamily;

TEST(AddressFamily, AddressesAndPrefixes) {
  const std::vector<std::pair<const char*, std::optional<IpFamily>>> cases = {
      {"172.19.0.1", IpFamily::v4},
      {"10.0.0.0/8", IpFamily::v4},
      {"255.255.255.255", IpFamily::v4},
      {"0.0.0.0/0", IpFamily::v4},
      {"fdfe:dcba:9876::1", IpFamily::v6},
      {"fe80::/10", IpFamily::v6},
      {"::", IpFamily::v6},
      {"::1", IpFamily::v6},
      {"1:2:3:4:5:6:7:8", IpFamily::v6},
      {"::ffff:192.0.2.1", IpFamily::v6},
      {"ff00::/128", IpFamily::v6},
      {"", std::nullopt},
      {"example.com", std::nullopt},
      {"localhost", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7::8", std::nullopt},
      {"12345::", std::nullopt},
      {"fe80::/129", std::nullopt},
      {"g::1", std::nullopt},
      {"1.2.3.4::", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(killswitch::addressFamily(text), want) << text;
}

}  // namespace
