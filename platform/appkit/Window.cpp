/*
 * Implements windows without drawing. The frame is the content rectangle grown by the title bar
 * height, and a frame view of that size holds the content view. A process-wide stacking list of
 * weak pointers records which windows were ordered front, newest first. Ordering calls set the
 * window's flags and then edit that list under its mutex, and onScreenWindows returns only entries
 * still alive and visible. Child windows are held strongly by their parent and point back to it
 * weakly.
 */
#include "platform/appkit/Window.h"

#include <algorithm>
#include <mutex>

#include "platform/appkit/View.h"

namespace platform::appkit {

namespace {

// The stacking order of the windows on screen, front first. Windows are used on the main
// thread; the lock only keeps a query from another thread safe.
struct Stacking {
  std::mutex mutex;
  std::vector<std::weak_ptr<Window>> frontToBack;

  // With the lock held.
  void remove(const Window* window) {
    std::erase_if(frontToBack, [window](const std::weak_ptr<Window>& entry) {
      const auto held = entry.lock();
      // Also drops entries whose window is gone, so dead windows do not pile up in the list.
      return !held || held.get() == window;
    });
  }
};

Stacking& stacking() {
  static Stacking* const order = new Stacking();
  return *order;
}

double titleBarOf(unsigned styleMask) {
  const bool titled = (styleMask & Window::kTitledMask) != 0;
  const bool fullSize = (styleMask & Window::kFullSizeContentViewMask) != 0;
  // A full-size content view covers the title bar, so it adds no height: style 1 gives 28, while
  // style 1 | 0x8000 gives 0.
  return titled && !fullSize ? Window::kTitleBarHeight : 0;
}
}  // namespace

Window::Window(std::string title, Rect contentRect, unsigned styleMask)
    : title_(std::move(title)), styleMask_(styleMask) {
  const double bar = titleBarOf(styleMask);
  // Example: content {{10,20},{300,200}} with style 1 gives frame {{10,20},{300,228}}.
  frame_ = {contentRect.origin, {contentRect.size.width, contentRect.size.height + bar}};
  frameView_ = std::make_shared<View>(Rect{{0, 0}, frame_.size});
  setContentView(std::make_shared<View>());
}

void Window::setContentView(std::shared_ptr<View> view) {
  // Detaches the old content view so the frame view no longer holds it.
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
  auto self = weak_from_this();
  // A window not owned by a shared pointer is still marked visible but never enters the stacking
  // list, so onScreenWindows skips it.
  if (self.expired()) return;
  auto& order = stacking();
  std::lock_guard lock(order.mutex);
  // Removing first keeps one entry per window, and a repeat call moves it back to index zero.
  order.remove(this);
  order.frontToBack.insert(order.frontToBack.begin(), std::move(self));
}

void Window::makeKeyAndOrderFront() {
  orderFrontRegardless();
  key_ = true;
}

void Window::orderOut() {
  visible_ = false;
  key_ = false;
  auto& order = stacking();
  std::lock_guard lock(order.mutex);
  order.remove(this);
}

std::vector<std::shared_ptr<Window>> Window::onScreenWindows() {
  auto& order = stacking();
  std::lock_guard lock(order.mutex);
  std::vector<std::shared_ptr<Window>> windows;
  for (const auto& entry : order.frontToBack) {
    if (auto window = entry.lock(); window && window->isVisible()) {
      windows.push_back(std::move(window));
    }
  }
  return windows;
}

void Window::addChildWindowOrderedAbove(const std::shared_ptr<Window>& child) {
  if (!child || child.get() == this) return;
  // Removing first prevents duplicates, so adding an existing child again moves it to the end, the
  // top.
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
