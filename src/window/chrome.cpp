/*
 * Works out how a caption drawn by the page behaves like a real one, from numbers alone: logical
 * lengths are scaled by the DPI, then compared with points and edges in device pixels.
 */
#include "window/chrome.hpp"

namespace window {

Point pointOf(std::int64_t lParam) {
  // The int16_t cast restores the sign: the word 0xFFF6 gives -10, not 65526.
  const auto word = [](std::uint64_t v) { return static_cast<int>(static_cast<std::int16_t>(v & 0xFFFF)); };
  const auto bits = static_cast<std::uint64_t>(lParam);
  return {word(bits), word(bits >> 16)};
}

bool calcSizeIsOurs(const ChromeState& state, std::uint64_t wParam, bool lParamNull) {
  return state.hasTray && !state.panel && wParam != 0 && !lParamNull;
}

int clientTop(int windowTop, bool maximised, int dpi) {
  return maximised ? windowTop + scale(kMaximisedInset, dpi) : windowTop;
}

int chromeHit(int defaultHit, const std::optional<Rect>& window, Point cursor, int dpi) {
  if (defaultHit != kHitClient) return defaultHit;
  if (!window) return kHitClient;
  const bool inStrip = cursor.y < window->top + scale(kCaptionHeight, dpi);
  const bool leftOfButtons = cursor.x < window->right - scale(kButtonStripWidth, dpi);
  return inStrip && leftOfButtons ? kHitCaption : kHitClient;
}

}  // namespace window
