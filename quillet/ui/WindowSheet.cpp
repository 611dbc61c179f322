/*
 * Emulates sheets on any window with child windows. A dimmed borderless overlay covers the content
 * area, and the sheet is centred horizontally and pinned under the title bar; a separate progress
 * overlay shows a spinner and a message. All state sits in one State record attached to the window
 * under a fixed key, so separate WindowSheet objects over the same window share it. Showing the
 * sheet or the progress overlay pushes the current style mask with resizing cleared, and hiding
 * pops it, so show and hide calls must pair. The title bar height, stored or derived, is
 * subtracted from the frame by both overlays.
 */
#include "quillet/ui/WindowSheet.h"

#include <vector>

#include "platform/appkit/Box.h"
#include "platform/appkit/ProgressIndicator.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Toolbar.h"
#include "platform/appkit/Window.h"
#include "quillet/ui/BorderlessWindow.h"

namespace quillet::ui {

using platform::appkit::Box;
using platform::appkit::Color;
using platform::appkit::ProgressIndicator;
using platform::appkit::Rect;
using platform::appkit::TextField;
using platform::appkit::View;
using platform::appkit::Window;

// One record per window; titlebarHeight stays empty until set, and styleMaskPushArray is the stack
// of masks saved by the sheet and the progress overlay.
struct WindowSheet::State {
  std::shared_ptr<Window> sheetWindow;
  std::shared_ptr<Window> overlayWindow;
  std::vector<unsigned> styleMaskPushArray;
  std::optional<double> titlebarHeight;
  std::shared_ptr<View> customTitlebar;
  std::optional<std::string> progressOverlayMessage;
  std::shared_ptr<Window> progressOverlayMessageWindow;
};

namespace {

constexpr const char* kStateKey = "sheet";

// A null child is never a child; the parent is matched by identity, not by equality.
bool isChildOf(const std::shared_ptr<Window>& child, const Window& parent) {
  return child && child->parentWindow().get() == &parent;
}

// The box spans the view's bounds and resizes in both directions, so the tint keeps covering the
// window when it changes size.
std::shared_ptr<Box> fillingBox(const View& contentView, Color fill, double alpha) {
  auto box = std::make_shared<Box>(contentView.bounds());
  box->boxType = Box::kCustom;
  box->borderType = Box::kNoBorder;
  box->fillColor = fill;
  box->setAlphaValue(alpha);
  box->setAutoresizingMask(platform::appkit::kWidthSizable | platform::appkit::kHeightSizable);
  return box;
}

}  // namespace

WindowSheet::WindowSheet(std::shared_ptr<Window> window) : window_(std::move(window)) {}

// The State is created on the first access and then reused; the reference stays valid as long as
// the window's slot keeps the shared pointer.
WindowSheet::State& WindowSheet::state() const {
  std::any& slot = window_->associatedObject(kStateKey);
  if (!slot.has_value()) slot = std::make_shared<State>();
  return *std::any_cast<std::shared_ptr<State>&>(slot);
}

std::shared_ptr<Window> WindowSheet::sheetWindow() const { return state().sheetWindow; }
std::shared_ptr<Window> WindowSheet::overlayWindow() const { return state().overlayWindow; }

// A stored height wins, and an explicit 0 counts as stored; otherwise it is frame minus content
// height, for example 500 − 472 = 28.
double WindowSheet::titlebarHeight() const {
  if (auto height = state().titlebarHeight) return *height;
  const double content = window_->contentView() ? window_->contentView()->frame().size.height : 0;
  return window_->frame().size.height - content;
}

void WindowSheet::setTitlebarHeight(double height) { state().titlebarHeight = height; }

void WindowSheet::overlayPushWindowMask() {
  state().styleMaskPushArray.push_back(window_->styleMask());
  window_->setStyleMask(window_->styleMask() & ~Window::kResizableMask);
}

// Popping an empty stack does nothing, and the mask is only written when it differs from the
// current one.
void WindowSheet::overlayPopWindowMask() {
  auto& stack = state().styleMaskPushArray;
  if (stack.empty()) return;
  const unsigned saved = stack.back();
  stack.pop_back();
  if (saved != window_->styleMask()) window_->setStyleMask(saved);
}

// The height is shrunk with the origin kept, so the strip at the top of the frame, the title bar,
// stays uncovered.
std::shared_ptr<Window> WindowSheet::createOverlayWindow() const {
  Rect frame = window_->frame();
  frame.size.height -= titlebarHeight();
  auto overlay = std::make_shared<BorderlessWindow>(frame);
  overlay->setOpaque(false);
  overlay->setBackgroundColor(Color::clear());
  overlay->contentView()->addSubview(fillingBox(*overlay->contentView(), Color::black(), 0.3));
  return overlay;
}

// The old overlay is detached and hidden before the new one is attached; passing null only removes
// the current one.
void WindowSheet::setOverlayWindow(std::shared_ptr<Window> overlay) {
  State& s = state();
  if (s.overlayWindow) {
    window_->removeChildWindow(s.overlayWindow);
    s.overlayWindow->orderOut();
  }
  if (overlay) {
    window_->addChildWindowOrderedAbove(overlay);
    overlay->makeKeyAndOrderFront();
  }
  s.overlayWindow = std::move(overlay);
}

void WindowSheet::setSheetWindow(std::shared_ptr<Window> sheet) {
  State& s = state();
  // An existing sheet is torn down first: its overlay goes, the mask pushed when it appeared is
  // popped, and the parent becomes key again.
  if (s.sheetWindow) {
    setOverlayWindow(nullptr);
    window_->removeChildWindow(s.sheetWindow);
    s.sheetWindow->orderOut();
    overlayPopWindowMask();
    window_->makeKeyAndOrderFront();
  }
  if (sheet) {
    window_->orderFrontRegardless();
    overlayPushWindowMask();
    // The overlay is attached before the sheet, so the sheet is ordered above the dimming.
    setOverlayWindow(createOverlayWindow());
    const Rect parent = window_->frame();
    Rect placed = sheet->frame();
    // For a parent with minX 100, width 800 and maxY 900, a title bar of 28 and a 400×300 sheet,
    // the origin is (300, 572), so the sheet's top edge meets the bottom of the title bar.
    placed.origin = {parent.minX() + (parent.size.width - placed.size.width) * 0.5,
                     parent.maxY() - titlebarHeight() - placed.size.height};
    sheet->setFrame(placed, true);
    window_->addChildWindowOrderedAbove(sheet);
    sheet->makeKeyAndOrderFront();
  }
  s.sheetWindow = std::move(sheet);
}

std::shared_ptr<View> WindowSheet::customTitlebar() const { return state().customTitlebar; }

void WindowSheet::setCustomTitlebar(std::shared_ptr<View> view) {
  State& s = state();
  if (s.customTitlebar) s.customTitlebar->removeFromSuperview();
  s.customTitlebar = view;
  // Without transparent title bar support, the mask is replaced by closable alone, which drops
  // every other flag the window had.
  if (window_->supportsTransparentTitlebar()) {
    window_->setTitlebarAppearsTransparent(true);
    window_->setTitleHidden(true);
    window_->setStyleMask(window_->styleMask() | Window::kFullSizeContentViewMask);
  } else {
    window_->setStyleMask(Window::kClosableMask);
    window_->setMovableByWindowBackground(true);
  }
  // A removed title bar sets the height to 0, so the overlays then cover the whole frame.
  if (!view) {
    setTitlebarHeight(0);
    return;
  }
  const double height = view->frame().size.height;
  setTitlebarHeight(height);
  // A title bar at least 38 tall gets an empty, small, icon-only toolbar, unless the window
  // already has one.
  if (height >= 38 && !window_->toolbar()) {
    auto toolbar = std::make_shared<platform::appkit::Toolbar>();
    toolbar->identifier = "toolbar";
    toolbar->displayMode = platform::appkit::Toolbar::kDisplayModeIconOnly;
    toolbar->showsBaselineSeparator = false;
    toolbar->allowsUserCustomization = false;
    toolbar->sizeMode = platform::appkit::Toolbar::kSizeModeSmall;
    toolbar->autosavesConfiguration = false;
    window_->setToolbar(std::move(toolbar));
  }
  // The view goes into the content view's superview, across its full width and along its top edge;
  // without that superview only the height is recorded.
  auto frameView = window_->contentView() ? window_->contentView()->superview() : nullptr;
  if (!frameView) return;
  const Rect bounds = frameView->bounds();
  view->setFrame(
      {{bounds.minX(), bounds.minY() + bounds.size.height - height}, {bounds.size.width, height}});
  frameView->addSubview(view);
}

const std::optional<std::string>& WindowSheet::progressOverlayMessage() const {
  return state().progressOverlayMessage;
}

// The cached overlay is only resized to the current content area; it is built and cached on the
// first call.
std::shared_ptr<Window> WindowSheet::progressOverlayMessageWindow() {
  State& s = state();
  Rect frame = window_->frame();
  frame.size.height -= titlebarHeight();
  if (s.progressOverlayMessageWindow) {
    s.progressOverlayMessageWindow->setFrame(frame, true);
    return s.progressOverlayMessageWindow;
  }
  auto overlay = std::make_shared<BorderlessWindow>(frame);
  overlay->setOpaque(false);
  overlay->setBackgroundColor(Color::clear());
  // The headless kit counts as a recent one (version 1504 or later): dark box, white
  // text, brightened indicator.
  auto box = fillingBox(*overlay->contentView(), Color::black(), 0.7);
  overlay->contentView()->addSubview(box);
  const Rect bounds = box->bounds();
  const double cx = bounds.minX() + bounds.size.width * 0.5;
  const double cy = bounds.minY() + bounds.size.height * 0.5;

  // For a 400×300 box at the origin, the centre is (200, 150): the 32×32 spinner starts at (184,
  // 155), and the 29-tall text spans y 116 to 145, just below it.
  auto indicator = std::make_shared<ProgressIndicator>(Rect{{cx - 16, cy + 5}, {32, 32}});
  indicator->style = ProgressIndicator::kSpinningStyle;
  indicator->indeterminate = true;
  indicator->setAutoresizingMask(platform::appkit::kMinXMargin | platform::appkit::kMaxXMargin |
                                 platform::appkit::kMinYMargin | platform::appkit::kMaxYMargin);
  indicator->contentFilter = "CIColorControls";
  indicator->filterBrightness = 1;
  box->addSubview(indicator);

  auto text =
      std::make_shared<TextField>(Rect{{bounds.minX(), cy - 5 - 29}, {bounds.size.width, 29}});
  text->alignment = TextField::kCenterAlignment;
  text->bezeled = text->bordered = text->drawsBackground = false;
  text->editable = text->selectable = false;
  text->font = platform::appkit::Font::systemFont(16);
  text->textColor = Color::white();
  text->setAutoresizingMask(platform::appkit::kWidthSizable | platform::appkit::kMinYMargin |
                            platform::appkit::kMaxYMargin);
  box->addSubview(text);

  s.progressOverlayMessageWindow = overlay;
  return overlay;
}

void WindowSheet::setProgressOverlayMessage(std::optional<std::string> message) {
  State& s = state();
  // Setting the same message again does nothing.
  if (message == s.progressOverlayMessage) return;
  s.progressOverlayMessage = message;
  auto overlay = progressOverlayMessageWindow();
  std::shared_ptr<ProgressIndicator> indicator;
  std::shared_ptr<TextField> text;
  // The spinner and the text are found by type one level below the box, the layout
  // progressOverlayMessageWindow builds.
  for (const auto& boxView : overlay->contentView()->subviews()) {
    for (const auto& view : boxView->subviews()) {
      if (auto found = std::dynamic_pointer_cast<ProgressIndicator>(view)) indicator = found;
      if (auto found = std::dynamic_pointer_cast<TextField>(view)) text = found;
    }
  }
  // Read before any change: a new message for a shown overlay only updates the text and pushes no
  // second mask.
  const bool shown = isChildOf(overlay, *window_);
  if (message) {
    if (text) text->stringValue = *message;
    if (shown) return;
    if (indicator) indicator->startAnimation();
    overlayPushWindowMask();
    window_->addChildWindowOrderedAbove(overlay);
    overlay->makeKeyAndOrderFront();
    // The dimming overlay and an open sheet are re-added above the progress overlay, so the sheet
    // stays on top and becomes key again.
    if (isChildOf(s.sheetWindow, *window_)) {
      if (s.overlayWindow) {
        window_->removeChildWindow(s.overlayWindow);
        window_->addChildWindowOrderedAbove(s.overlayWindow);
      }
      window_->removeChildWindow(s.sheetWindow);
      window_->addChildWindowOrderedAbove(s.sheetWindow);
      s.sheetWindow->makeKeyAndOrderFront();
    }
  } else if (shown) {
    if (indicator) indicator->stopAnimation();
    window_->removeChildWindow(overlay);
    overlay->orderOut();
    overlayPopWindowMask();
    window_->makeKeyAndOrderFront();
  }
}

}  // namespace quillet::ui
