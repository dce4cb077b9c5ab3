#include "tray/panel_place.hpp"

#include <gtest/gtest.h>

namespace tray {
namespace {

using window::Rect;

TEST(TaskbarEdge, FoundWhereTheWorkAreaFallsShort) {
  const Rect monitor{0, 0, 1920, 1080};
  EXPECT_EQ(taskbarEdge(monitor, {0, 0, 1920, 1040}), TaskbarEdge::Bottom);
  EXPECT_EQ(taskbarEdge(monitor, {0, 40, 1920, 1080}), TaskbarEdge::Top);
  EXPECT_EQ(taskbarEdge(monitor, {62, 0, 1920, 1080}), TaskbarEdge::Left);
  EXPECT_EQ(taskbarEdge(monitor, {0, 0, 1858, 1080}), TaskbarEdge::Right);
  EXPECT_EQ(taskbarEdge(monitor, monitor), TaskbarEdge::Bottom);
  EXPECT_EQ(taskbarEdge({-1920, 0, 0, 1080}, {-1920, 48, 0, 1080}), TaskbarEdge::Top);
}

struct PanelCase {
  const char* name;
  int dpi;
  Rect work;
  TaskbarEdge edge;
  Rect expected;
};

class PanelTable : public testing::TestWithParam<PanelCase> {};

TEST_P(PanelTable, NextToTheClock) {
  const auto& c = GetParam();
  EXPECT_EQ(panelRect(c.dpi, c.work, c.edge), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, PanelTable,
    testing::Values(PanelCase{"bottom96", 96, {0, 0, 1920, 1040}, TaskbarEdge::Bottom, {1548, 588, 1908, 1028}},
                    PanelCase{"bottom144", 144, {0, 0, 2560, 1380}, TaskbarEdge::Bottom, {2002, 702, 2542, 1362}},
                    PanelCase{"bottom192", 192, {0, 0, 3840, 2080}, TaskbarEdge::Bottom, {3096, 1176, 3816, 2056}},
                    PanelCase{"right", 96, {0, 0, 1858, 1080}, TaskbarEdge::Right, {1486, 628, 1846, 1068}},
                    PanelCase{"top", 96, {0, 40, 1920, 1080}, TaskbarEdge::Top, {1548, 52, 1908, 492}},
                    PanelCase{"left", 96, {62, 0, 1920, 1080}, TaskbarEdge::Left, {74, 628, 434, 1068}},
                    PanelCase{"negative", 96, {-1920, -1080, 0, -40}, TaskbarEdge::Bottom, {-372, -492, -12, -52}},
                    // Barely bigger than the panel: the margin gives way, the panel stays inside.
                    PanelCase{"tiny", 96, {0, 0, 365, 445}, TaskbarEdge::Bottom, {0, 0, 360, 440}},
                    PanelCase{"smaller", 96, {0, 0, 320, 400}, TaskbarEdge::Left, {0, 0, 320, 400}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tray
