#include "window/place.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace window {
namespace {

TEST(UsableDpi, FailedOrTinyAnswersCountAsNinetySix) {
  EXPECT_EQ(usableDpi(0), 96);
  EXPECT_EQ(usableDpi(-120), 96);
  EXPECT_EQ(usableDpi(71), 96);
  EXPECT_EQ(usableDpi(72), 72);
  EXPECT_EQ(usableDpi(144), 144);
}

TEST(UsableWork, SmallOrInvertedAreasGiveTheFallback) {
  EXPECT_EQ(usableWork({0, 0, 319, 800}), kFallbackWork);
  EXPECT_EQ(usableWork({0, 0, 800, 319}), kFallbackWork);
  EXPECT_EQ(usableWork({800, 600, 0, 0}), kFallbackWork);
  EXPECT_EQ(usableWork({-400, 10, -80, 330}), (Rect{-400, 10, -80, 330}));
}

TEST(FrameExtra, GrownRectangleOrFallback) {
  EXPECT_EQ(frameExtra(Rect{-8, -31, 1008, 1008}), (Size{16, 39}));
  EXPECT_EQ(frameExtra(Rect{-11, -45, 1011, 1012}), (Size{22, 57}));
  EXPECT_EQ(frameExtra(std::nullopt), kFallbackFrame);
  // A call that "succeeded" with a shrunken rectangle is no frame size.
  EXPECT_EQ(frameExtra(Rect{0, 0, 900, 1000}), kFallbackFrame);
}

struct PlaceCase {
  const char* name;
  int dpi;
  Rect work;
  Size frame;
  Rect expected;
};

class PlaceTable : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceTable, CentresTheDefaultSizeOnTheWorkArea) {
  const auto& c = GetParam();
  EXPECT_EQ(placeWindow(kContentSize, c.dpi, c.work, c.frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Window, PlaceTable,
    testing::Values(PlaceCase{"dpi96", 96, {0, 0, 1920, 1040}, {16, 39}, {592, 170, 1328, 869}},
                    // 1080 × 990 content plus the frame at 144 DPI.
                    PlaceCase{"dpi144", 144, {0, 0, 2560, 1400}, {22, 57}, {729, 176, 1831, 1223}},
                    PlaceCase{"dpi192", 192, {0, 0, 3840, 2080}, {30, 78}, {1185, 341, 2655, 1739}},
                    // Narrower than the window: exactly as wide, at the left edge.
                    PlaceCase{"narrow", 144, {100, 0, 1000, 1400}, {22, 57}, {100, 176, 1000, 1223}},
                    PlaceCase{"lowAndNarrow", 96, {0, 0, 600, 500}, {16, 39}, {0, 0, 600, 500}},
                    // A monitor left of and above the main one.
                    PlaceCase{"negative", 96, {-1920, -1080, 0, -40}, {16, 39}, {-1328, -910, -592, -211}},
                    // An absurd DPI must not overflow into a negative size.
                    PlaceCase{"absurdDpi", INT_MAX, {0, 0, 1920, 1040}, {16, 39}, {0, 0, 1920, 1040}}),
    [](const auto& info) { return info.param.name; });

TEST(Refit, DefaultSizeForTheNewDpiPulledInsideTheWorkArea) {
  const Rect work{0, 0, 1920, 1040};
  const Size frame{16, 39};
  // Stays where it is when it fits; a size the user dragged is dropped.
  EXPECT_EQ(refitWindow({100, 50, 1500, 1000}, 96, work, frame), (Rect{100, 50, 836, 749}));
  // Sticking out at the right and bottom: back to those edges.
  EXPECT_EQ(refitWindow({1500, 900, 2000, 1200}, 96, work, frame), (Rect{1184, 341, 1920, 1040}));
  // Sticking out at the left and top.
  EXPECT_EQ(refitWindow({-50, -20, 500, 500}, 96, work, frame), (Rect{0, 0, 736, 699}));
  // At 192 DPI higher than the area: as high as it, from its top.
  EXPECT_EQ(refitWindow({300, 300, 900, 900}, 192, work, {30, 78}), (Rect{300, 0, 1770, 1040}));
  // A monitor at negative coordinates.
  EXPECT_EQ(refitWindow({-100, 0, 0, 100}, 144, {-2560, 0, 0, 1400}, {22, 57}), (Rect{-1102, 0, 0, 1047}));
}

TEST(MinimumTrackSize, ScalesWithTheDpiAtStart) {
  EXPECT_EQ(minimumTrackSize(96), (Size{640, 520}));
  EXPECT_EQ(minimumTrackSize(144), (Size{960, 780}));
  EXPECT_EQ(minimumTrackSize(120), (Size{800, 650}));
}

}  // namespace
}  // namespace window
