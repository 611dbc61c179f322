#pragma once

#include <vector>

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// A path that only records its segments, in order, for inspection.
class BezierPath {
 public:
  enum class Kind { kMove, kLine, kArc, kClose };
  struct Segment {
    Kind kind;
    Point point;     // move/line target, or the arc's corner point
    Point toward{};  // an arc's second tangent point
    double radius = 0;
    bool operator==(const Segment&) const = default;
  };

  void moveTo(Point point) { segments_.push_back({Kind::kMove, point}); }
  // A tangent arc: from the current point toward `corner`, turning toward `toward`,
  // with `radius`; a radius of 0 makes a square corner.
  void appendArcFromPoint(Point corner, Point toward, double radius) {
    segments_.push_back({Kind::kArc, corner, toward, radius});
  }
  void close() { segments_.push_back({Kind::kClose, {}}); }

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

}  // namespace platform::appkit
