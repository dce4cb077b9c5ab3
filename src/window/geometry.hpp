#pragma once

#include <cstdint>

// Sizes and rectangles of the window in device pixels, and the scaling from
// the logical pixels (96 per inch) the design is drawn in.
namespace window {

inline constexpr int kBaseDpi = 96;
// Below this a reported DPI is taken for a failure, not for a tiny screen.
inline constexpr int kLowestDpi = 72;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// What the window's DPI query answered, made usable: 96 when it failed (0)
// or answered less than 72.
int usableDpi(int reported);

// value × dpi / 96, truncated. Done in 64 bits: an absurd DPI must not
// overflow into a negative size.
int scale(int value, int dpi);

}  // namespace window
