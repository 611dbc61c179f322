#pragma once

#include "platform/sysinfo/Geometry.h"

namespace platform::appkit {

// The window model's geometry: points, y growing upwards on screen and downwards in
// flipped views.
using Point = platform::Point;
using Size = platform::Size;
using Rect = platform::Rect;

// The autoresizing bits of a view.
enum AutoresizingMask : unsigned {
  kMinXMargin = 1,
  kWidthSizable = 2,
  kMaxXMargin = 4,
  kMinYMargin = 8,
  kHeightSizable = 16,
  kMaxYMargin = 32,
};

}  // namespace platform::appkit
