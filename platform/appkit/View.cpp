/*
 * Keeps the view tree consistent: addSubview first detaches the view from any old parent, and
 * removeFromSuperview erases every entry pointing at this view from the parent's list.
 */
#include "platform/appkit/View.h"

#include <algorithm>

namespace platform::appkit {

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view) return;
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& sibling) { return sibling.get() == this; }),
                 siblings.end());
}

}  // namespace platform::appkit
