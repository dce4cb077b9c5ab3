/*
 * Works out the panel's place from plain rectangles: taskbarEdge compares the monitor with its
 * work area, and the edge it finds selects the corner in panelRect.
 */
#include "tray/panel_place.hpp"

#include <algorithm>

namespace tray {

TaskbarEdge taskbarEdge(const window::Rect& monitor, const window::Rect& work) {
  if (work.top > monitor.top) return TaskbarEdge::Top;
  if (work.left > monitor.left) return TaskbarEdge::Left;
  if (work.right < monitor.right) return TaskbarEdge::Right;
  return TaskbarEdge::Bottom;
}

window::Rect panelRect(int dpi, const window::Rect& work, TaskbarEdge edge) {
  const int w = std::min(work.width(), window::scale(kPanelSize.width, dpi));
  const int h = std::min(work.height(), window::scale(kPanelSize.height, dpi));
  const int m = window::scale(kPanelMargin, dpi);
  // In a work area from 0 to 365, a panel 360 wide with a margin of 12 gives x = -7 here, which
  // the clamp below moves to 0.
  int x = edge == TaskbarEdge::Left ? work.left + m : work.right - m - w;
  int y = edge == TaskbarEdge::Top ? work.top + m : work.bottom - m - h;
  // A work area hardly bigger than the panel: the margin gives way first.
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  return {x, y, x + w, y + h};
}

}  // namespace tray
