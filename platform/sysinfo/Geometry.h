#pragma once

namespace platform {

// Screen geometry in points. The origin is the lower-left corner of the main screen and
// y grows upward, as the window model lays windows out.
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
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
};

}  // namespace platform
