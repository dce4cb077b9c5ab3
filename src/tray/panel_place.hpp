#pragma once

#include "window/geometry.hpp"

// Where the small panel opens: in the corner of the work area next to the
// clock, which sits at the end of the taskbar.
namespace tray {

enum class TaskbarEdge { Bottom, Top, Left, Right };

inline constexpr window::Size kPanelSize{360, 440};
inline constexpr int kPanelMargin = 12;

// The edge the taskbar occupies: the side where the work area falls short of
// the monitor. A taskbar that takes no room (hidden automatically) counts as
// the bottom one.
TaskbarEdge taskbarEdge(const window::Rect& monitor, const window::Rect& work);

// The panel's rectangle: 360 × 440 logical pixels (no more than the work
// area), 12 from the work area's edges, in the corner by the clock: bottom
// right for a taskbar at the bottom or right, top right for one at the top,
// bottom left for one at the left. It never starts outside the work area.
window::Rect panelRect(int dpi, const window::Rect& work, TaskbarEdge edge);

}  // namespace tray
