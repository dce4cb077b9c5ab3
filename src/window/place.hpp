#pragma once

#include <optional>

#include "window/geometry.hpp"

// Where the window goes and how big it is: centred on its monitor's work
// area at the default content size for the monitor's DPI, never larger than
// that area.
namespace window {

inline constexpr Size kContentSize{720, 660};
inline constexpr Size kMinimumSize{640, 520};
// Smaller work areas are taken for a failed query.
inline constexpr int kSmallestWork = 320;
inline constexpr Rect kFallbackWork{0, 0, 1024, 768};
// The frame of an overlapped window when Windows cannot say.
inline constexpr Size kFallbackFrame{16, 39};

// The work area as asked, or the fallback when it is narrower or lower than
// 320 pixels (an inverted rectangle included).
Rect usableWork(const Rect& work);

// The frame's extra width and height from the rectangle 0, 0, 1000, 1000
// grown for an overlapped window; the fallback when the growing failed or
// gave a rectangle smaller than it started.
Size frameExtra(const std::optional<Rect>& grown);

// The window's rectangle for `content` logical pixels at `dpi`: content plus
// frame, cut to the work area, centred on it.
Rect placeWindow(const Size& content, int dpi, const Rect& work, const Size& frame);

// After a DPI change: the default size for the new DPI at the window's
// present place, pulled back inside the work area where it sticks out (right
// and bottom first, then left and top).
Rect refitWindow(const Rect& current, int dpi, const Rect& work, const Size& frame);

// The smallest size the user may drag the window to, frame included.
Size minimumTrackSize(int dpi);

}  // namespace window
