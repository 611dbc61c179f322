#pragma once

namespace platform::appkit {

// Points and sizes in points; y grows upwards on screen and downwards in flipped views.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
};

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
