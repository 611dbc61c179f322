#include "platform/appkit/Window.h"

#include <algorithm>

#include "platform/appkit/View.h"

namespace platform::appkit {

namespace {
double titleBarOf(unsigned styleMask) {
  const bool titled = (styleMask & Window::kTitledMask) != 0;
  const bool fullSize = (styleMask & Window::kFullSizeContentViewMask) != 0;
  return titled && !fullSize ? Window::kTitleBarHeight : 0;
}
}  // namespace

Window::Window(std::string title, Rect contentRect, unsigned styleMask)
    : title_(std::move(title)), styleMask_(styleMask) {
  const double bar = titleBarOf(styleMask);
  frame_ = {contentRect.origin, {contentRect.size.width, contentRect.size.height + bar}};
  frameView_ = std::make_shared<View>(Rect{{0, 0}, frame_.size});
  setContentView(std::make_shared<View>());
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (contentView_) contentView_->removeFromSuperview();
  contentView_ = std::move(view);
  if (!contentView_) return;
  frameView_->addSubview(contentView_);
  contentView_->setFrame(
      {{0, 0}, {frame_.size.width, frame_.size.height - titleBarOf(styleMask_)}});
}

void Window::setFrame(Rect frame, bool display) {
  frame_ = frame;
  frameView_->setFrame({{0, 0}, frame.size});
  if (contentView_) {
    contentView_->setFrame(
        {{0, 0}, {frame.size.width, frame.size.height - titleBarOf(styleMask_)}});
    if (display) contentView_->setNeedsDisplay();
  }
}

void Window::orderFrontRegardless() {
  visible_ = true;
  ++frontCount_;
}

void Window::makeKeyAndOrderFront() {
  orderFrontRegardless();
  key_ = true;
}

void Window::orderOut() {
  visible_ = false;
  key_ = false;
}

void Window::addChildWindowOrderedAbove(const std::shared_ptr<Window>& child) {
  if (!child || child.get() == this) return;
  removeChildWindow(child);
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void Window::removeChildWindow(const std::shared_ptr<Window>& child) {
  auto found = std::find(children_.begin(), children_.end(), child);
  if (found == children_.end()) return;
  (*found)->parent_.reset();
  children_.erase(found);
}

}  // namespace platform::appkit
