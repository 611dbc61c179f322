/*
 * Declares a view whose frame is in its parent's coordinates while its bounds always start at
 * origin zero. Children are owned through shared pointers and the parent is held weakly, so the
 * parent link never keeps a parent alive. Display requests only increment a counter, and cursor
 * rectangles pile up through addCursorRect until resetCursorRects clears them.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/Cursor.h"
#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// A rectangle in its parent's coordinates with children, resizing rules and opacity.
class View : public std::enable_shared_from_this<View> {
 public:
  struct CursorRect {
    Rect rect;
    std::shared_ptr<const Cursor> cursor;
  };

  explicit View(Rect frame = {}) : frame_(frame) {}
  virtual ~View() = default;

  const Rect& frame() const { return frame_; }
  // Virtual so subclasses can react to resizes; Window calls it for its frame view and content
  // view.
  virtual void setFrame(Rect frame) { frame_ = frame; }
  void setFrameOrigin(Point origin) { frame_.origin = origin; }
  // Example: frame {{10,20},{300,200}} gives bounds {{0,0},{300,200}}.
  Rect bounds() const { return {{0, 0}, frame_.size}; }

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Empty once the parent is destroyed or the view has been detached.
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();

  // How often the view asked to be drawn again.
  int displayCount() const { return displayCount_; }
  void setNeedsDisplay() { ++displayCount_; }

  const std::vector<CursorRect>& cursorRects() const { return cursorRects_; }
  void addCursorRect(Rect rect, std::shared_ptr<const Cursor> cursor) {
    cursorRects_.push_back({rect, std::move(cursor)});
  }
  // Recomputes the cursor rectangles; a plain view has none.
  virtual void resetCursorRects() { cursorRects_.clear(); }

 private:
  Rect frame_;
  unsigned autoresizingMask_ = 0;
  double alpha_ = 1.0;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  int displayCount_ = 0;
  std::vector<CursorRect> cursorRects_;
};

}  // namespace platform::appkit
