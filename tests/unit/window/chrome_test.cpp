#include "window/chrome.hpp"

#include <gtest/gtest.h>

namespace window {
namespace {

constexpr int kHitBottom = 17;  // any non-client answer of Windows

std::int64_t lParamOf(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                   static_cast<std::uint16_t>(x));
}

TEST(PointOf, SignedWordsOfLParam) {
  EXPECT_EQ(pointOf(lParamOf(200, 120)), (Point{200, 120}));
  EXPECT_EQ(pointOf(lParamOf(-1400, -190)), (Point{-1400, -190}));
  // Bits above the two words carry nothing.
  EXPECT_EQ(pointOf(static_cast<std::int64_t>(0xABCD'0000'0005'FFFFull)), (Point{-1, 5}));
}

struct HitCase {
  const char* name;
  int defaultHit;
  std::optional<Rect> window;
  Point cursor;
  int dpi;
  int expected;
};

class HitTable : public testing::TestWithParam<HitCase> {};

TEST_P(HitTable, CaptionLeftOfTheButtonsInTheStrip) {
  const auto& c = GetParam();
  EXPECT_EQ(chromeHit(c.defaultHit, c.window, c.cursor, c.dpi), c.expected);
}

// A window at 100,100 736 × 699 at 96 DPI: the strip ends at y 144, the
// buttons start at x 836 − 162 = 674.
constexpr Rect kNormal{100, 100, 836, 799};
// Maximised on a 1920 × 1040 work area: the frame lies 8 beyond each edge.
constexpr Rect kMaximised{-8, -8, 1928, 1048};

INSTANTIATE_TEST_SUITE_P(
    Window, HitTable,
    testing::Values(HitCase{"resizeBorderStands", kHitBottom, kNormal, {400, 798}, 96, kHitBottom},
                    HitCase{"inStrip", kHitClient, kNormal, {200, 120}, 96, kHitCaption},
                    HitCase{"lastRowOfStrip", kHitClient, kNormal, {200, 143}, 96, kHitCaption},
                    HitCase{"belowStrip", kHitClient, kNormal, {200, 144}, 96, kHitClient},
                    HitCase{"justLeftOfButtons", kHitClient, kNormal, {673, 110}, 96, kHitCaption},
                    HitCase{"minimiseButton", kHitClient, kNormal, {674, 110}, 96, kHitClient},
                    // Where the minimise button starts when the buttons are drawn without gaps.
                    HitCase{"minimiseWithoutGaps", kHitClient, kNormal, {836 - 138, 110}, 96, kHitClient},
                    HitCase{"closeButton", kHitClient, kNormal, {830, 101}, 96, kHitClient},
                    // 144 DPI: strip 66 high, buttons 243 wide.
                    HitCase{"dpi144Strip", kHitClient, Rect{0, 0, 1102, 1048}, {858, 65}, 144, kHitCaption},
                    HitCase{"dpi144Buttons", kHitClient, Rect{0, 0, 1102, 1048}, {859, 65}, 144, kHitClient},
                    HitCase{"dpi144Below", kHitClient, Rect{0, 0, 1102, 1048}, {10, 66}, 144, kHitClient},
                    HitCase{"dpi192Buttons", kHitClient, Rect{0, 0, 1470, 1398}, {1470 - 324, 87}, 192, kHitClient},
                    // Maximised: measured from the window's top edge all the same.
                    HitCase{"maximisedStrip", kHitClient, kMaximised, {1000, 0}, 96, kHitCaption},
                    HitCase{"maximisedBelow", kHitClient, kMaximised, {1000, 36}, 96, kHitClient},
                    HitCase{"maximisedClose", kHitClient, kMaximised, {1900, 5}, 96, kHitClient},
                    // A window on a monitor left of and above the main one.
                    HitCase{"negative", kHitClient, Rect{-1500, -200, -764, 499}, {-1400, -190}, 96, kHitCaption},
                    HitCase{"negativeButtons", kHitClient, Rect{-1500, -200, -764, 499}, {-800, -190}, 96, kHitClient},
                    HitCase{"noRectangle", kHitClient, std::nullopt, {200, 120}, 96, kHitClient}),
    [](const auto& info) { return info.param.name; });

TEST(CalcSize, OursOnlyForTheFullWindowWithARecord) {
  EXPECT_TRUE(calcSizeIsOurs({.hasTray = true, .panel = false}, 1, false));
  EXPECT_FALSE(calcSizeIsOurs({.hasTray = false, .panel = false}, 1, false));
  EXPECT_FALSE(calcSizeIsOurs({.hasTray = true, .panel = true}, 1, false));
  EXPECT_FALSE(calcSizeIsOurs({.hasTray = true, .panel = false}, 0, false));
  EXPECT_FALSE(calcSizeIsOurs({.hasTray = true, .panel = false}, 1, true));
}

TEST(CalcSize, ClientStartsAtTheWindowTopAndBelowTheEdgeWhenMaximised) {
  EXPECT_EQ(clientTop(120, false, 96), 120);
  EXPECT_EQ(clientTop(-8, true, 96), 0);
  EXPECT_EQ(clientTop(-12, true, 144), 0);
  EXPECT_EQ(clientTop(-16, true, 192), 0);
}

}  // namespace
}  // namespace window
