#include "window/place.hpp"

#include <algorithm>
#include <cstdint>

namespace window {
namespace {

// Summed in 64 bits, so that an absurd DPI meets the work area's limit
// instead of wrapping around.
int fitted(int limit, int content, int dpi, int frame) {
  return static_cast<int>(std::min<std::int64_t>(limit, std::int64_t{scale(content, dpi)} + frame));
}

Size windowSize(const Size& content, int dpi, const Rect& work, const Size& frame) {
  return {fitted(work.width(), content.width, dpi, frame.width),
          fitted(work.height(), content.height, dpi, frame.height)};
}

// Keeps [start, start + length) inside [low, high): the far edge first, then
// the near one, so a window larger than the area ends at its near edge.
int pullInside(int start, int length, int low, int high) {
  if (start + length > high) start = high - length;
  if (start < low) start = low;
  return start;
}

}  // namespace

Rect usableWork(const Rect& work) {
  if (work.width() < kSmallestWork || work.height() < kSmallestWork) return kFallbackWork;
  return work;
}

Size frameExtra(const std::optional<Rect>& grown) {
  if (!grown) return kFallbackFrame;
  const Size extra{grown->width() - 1000, grown->height() - 1000};
  if (extra.width < 0 || extra.height < 0) return kFallbackFrame;
  return extra;
}

Rect placeWindow(const Size& content, int dpi, const Rect& work, const Size& frame) {
  const Size size = windowSize(content, dpi, work, frame);
  const int left = work.left + (work.width() - size.width) / 2;
  const int top = work.top + (work.height() - size.height) / 2;
  return {left, top, left + size.width, top + size.height};
}

Rect refitWindow(const Rect& current, int dpi, const Rect& work, const Size& frame) {
  const Size size = windowSize(kContentSize, dpi, work, frame);
  const int left = pullInside(current.left, size.width, work.left, work.right);
  const int top = pullInside(current.top, size.height, work.top, work.bottom);
  return {left, top, left + size.width, top + size.height};
}

Size minimumTrackSize(int dpi) { return {scale(kMinimumSize.width, dpi), scale(kMinimumSize.height, dpi)}; }

}  // namespace window
