#pragma once

#include <cstdint>
#include <optional>

#include "window/geometry.hpp"

// The page draws the window's caption itself: its title strip lies where
// Windows would put the caption, and the window's own buttons sit at the
// strip's right end. These decide what Windows is told about that strip.
namespace window {

// Height of the page's title strip, measured from the window's top edge.
inline constexpr int kCaptionHeight = 44;
// The page's three buttons are 46 wide each and sit flush at the strip's
// right end in both directions of text (a right-to-left page turns its row
// around but keeps the buttons' group at the right). 3 × 46 plus the two
// 12-pixel gaps the design allows between them: the buttons are clickable
// and outside the drag area whether the gaps are drawn or not.
inline constexpr int kButtonStripWidth = 3 * 46 + 2 * 12;
// A maximised window reaches past the screen's edge by about this much.
inline constexpr int kMaximisedInset = 8;

inline constexpr int kHitClient = 1;
inline constexpr int kHitCaption = 2;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// The screen point a mouse message carries: the low and high words of
// lParam, each a signed 16-bit number (left of or above the main monitor
// they are negative).
Point pointOf(std::int64_t lParam);

// Whether the page's caption is in force: only for the full window once the
// tray is up (before that, and as the panel, Windows' own frame rules).
struct ChromeState {
  bool hasTray = false;
  bool panel = false;
};

// Whether WM_NCCALCSIZE is ours: only with the rectangles record (wParam
// non-zero) and a record to write to.
bool calcSizeIsOurs(const ChromeState& state, std::uint64_t wParam, bool lParamNull);

// The client area's top after Windows computed it: back at the window's top
// edge, pushed down while maximised.
int clientTop(int windowTop, bool maximised, int dpi);

// WM_NCHITTEST: Windows' own answer stands unless it is the client area;
// there, the title strip left of the button strip is the caption. A window
// rectangle that could not be read leaves everything to the page.
int chromeHit(int defaultHit, const std::optional<Rect>& window, Point cursor, int dpi);

}  // namespace window
