#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Color.h"
#include "platform/appkit/Geometry.h"

namespace platform::appkit {

class Toolbar;
class View;

// A top-level window: frame, style, content and child windows; nothing drawn.
//
// Headless metric: a titled window (style bit 1) has a title bar 28 points high above
// its content view; an untitled one has none. The frame view holds the content view
// and any title-bar accessory views.
class Window : public std::enable_shared_from_this<Window> {
 public:
  static constexpr unsigned kTitledMask = 1;
  static constexpr unsigned kClosableMask = 2;
  static constexpr unsigned kResizableMask = 8;
  static constexpr unsigned kFullSizeContentViewMask = 0x8000;
  static constexpr double kTitleBarHeight = 28;

  explicit Window(std::string title = {}, Rect contentRect = {}, unsigned styleMask = 0);
  virtual ~Window() = default;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  const Rect& frame() const { return frame_; }
  // Moves and resizes the window; the content view follows in size.
  void setFrame(Rect frame, bool display = true);
  void setFrameOrigin(Point origin) { frame_.origin = origin; }
  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask) { styleMask_ = mask; }

  const std::shared_ptr<View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);
  const std::shared_ptr<View>& frameView() const { return frameView_; }

  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color color) { backgroundColor_ = color; }
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  bool isMovableByWindowBackground() const { return movableByBackground_; }
  void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
  bool titleHidden() const { return titleHidden_; }
  void setTitleHidden(bool hidden) { titleHidden_ = hidden; }
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool transparent) { titlebarTransparent_ = transparent; }
  // Every window of this system can have a transparent title bar.
  virtual bool supportsTransparentTitlebar() const { return true; }
  virtual bool canBecomeKeyWindow() const { return (styleMask_ & kTitledMask) != 0; }
  const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
  void setToolbar(std::shared_ptr<Toolbar> toolbar) { toolbar_ = std::move(toolbar); }

  bool isVisible() const { return visible_; }
  bool isKeyWindow() const { return key_; }
  // How many times the window was brought to the front.
  int frontCount() const { return frontCount_; }
  void orderFrontRegardless();
  void makeKeyAndOrderFront();
  void orderOut();
  // This process's windows on screen, front to back: those held by a shared pointer and
  // ordered front (most recently first) and not ordered out since.
  static std::vector<std::shared_ptr<Window>> onScreenWindows();

  // Children stay above their parent, later ones above earlier ones.
  void addChildWindowOrderedAbove(const std::shared_ptr<Window>& child);
  void removeChildWindow(const std::shared_ptr<Window>& child);
  const std::vector<std::shared_ptr<Window>>& childWindows() const { return children_; }
  std::shared_ptr<Window> parentWindow() const { return parent_.lock(); }

  // Storage that other parts of the program attach to a window, by key.
  std::any& associatedObject(const std::string& key) { return associated_[key]; }

 private:
  std::string title_;
  Rect frame_;
  unsigned styleMask_;
  std::shared_ptr<View> frameView_;
  std::shared_ptr<View> contentView_;
  bool opaque_ = true;
  Color backgroundColor_ = Color::white();
  bool hasShadow_ = false;
  bool releasedWhenClosed_ = true;
  bool movableByBackground_ = false;
  bool titleHidden_ = false;
  bool titlebarTransparent_ = false;
  std::shared_ptr<Toolbar> toolbar_;
  bool visible_ = false;
  bool key_ = false;
  int frontCount_ = 0;
  std::vector<std::shared_ptr<Window>> children_;
  std::weak_ptr<Window> parent_;
  std::map<std::string, std::any> associated_;
};

}  // namespace platform::appkit
