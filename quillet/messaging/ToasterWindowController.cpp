/*
 * Drives a transparent toaster window that hosts one web page. openUrl and close post to the main
 * queue; show resets the window and starts the load; the host's load callback sizes the window to
 * the page's document and orders it front. Each showing arms a single display timer in timer_, and
 * stopping it also keeps a pending delayed order-front from firing. animatedOrderOut collapses the
 * window toward an edge before hiding it. Callbacks hold the controller weakly, so a released
 * controller turns them into no-ops.
 */
#include "quillet/messaging/ToasterWindowController.h"

#include <syslog.h>

#include "platform/appkit/Color.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/Timer.h"
#include "platform/webkit/WebFrame.h"
#include "platform/webkit/WebScriptObject.h"
#include "platform/webkit/WebView.h"
#include "quillet/core/AgentLog.h"

namespace quillet::messaging {

using platform::appkit::Rect;

// awake runs only after the shared_ptr exists, since it needs weak_from_this for the bridge
// handlers.
std::shared_ptr<ToasterWindowController> ToasterWindowController::create(Services services) {
  std::shared_ptr<ToasterWindowController> controller(
      new ToasterWindowController(std::move(services)));
  controller->awake();
  return controller;
}

ToasterWindowController::ToasterWindowController(Services services)
    : platform::appkit::WindowController(
          std::make_shared<platform::appkit::Window>("", kInitialFrame)),
      services_(std::move(services)) {}

ToasterWindowController::~ToasterWindowController() { stopTimer(); }

void ToasterWindowController::awake() {
  host_ = WebViewController::create(services_.webView, "toaster", services_.webViewServices);
  host_->setLogDebug(services_.logDebug);
  if (services_.makeBridge) {
    bridge_ = services_.makeBridge(host_);
  }
  if (bridge_) {
    if (auto scriptObject = std::dynamic_pointer_cast<platform::webkit::WebScriptObject>(bridge_)) {
      host_->setExportedObjects({{"halcyraUI", std::move(scriptObject)}});
    }
    // The handlers live in bridge_, which the controller owns; capturing weakly keeps them from
    // holding the controller alive.
    std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
    bridge_->setCloseWindowHandler([weakSelf] {
      if (const auto self = weakSelf.lock()) {
        self->animatedOrderOut();
      }
    });
    bridge_->setOrderFrontHandler([weakSelf](double width, double height) -> std::int64_t {
      if (const auto self = weakSelf.lock()) {
        self->resizeWindow(width, height);
        self->orderFrontAndScheduleOrderOut();
      }
      // The reply is 0 whether or not the controller still exists.
      return 0;
    });
  }
  window()->setOpaque(false);
  window()->setBackgroundColor(platform::appkit::Color::clear());
}

void ToasterWindowController::openUrl(Url url, std::int32_t retryTimeout, Handler handler) {
  std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
  // Window work is done on the main queue; a controller released before the block runs shows
  // nothing.
  services_.webViewServices.mainQueue->async(
      [weakSelf, url = std::move(url), retryTimeout, handler = std::move(handler)] {
        if (const auto self = weakSelf.lock()) {
          self->show(url, retryTimeout, handler);
        }
      });
}

void ToasterWindowController::show(const Url& url, std::int32_t retryTimeout, Handler handler) {
  // Any earlier toaster is cancelled and hidden, and the frame restored, before the next page
  // loads.
  stopTimer();
  window()->orderOut();
  window()->setFrame(kInitialFrame, false);

  std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
  host_->setOnLoad([weakSelf, handler](platform::webkit::WebFrame& frame) {
    const auto self = weakSelf.lock();
    // A page with no content leaves onLoad set, so a later load can still show the toaster.
    if (!self || !self->resizeWindowWithFrame(frame)) {
      return;
    }
    self->orderFrontAndScheduleOrderOut();
    // A handler that returns true on success asks for the toaster to be hidden at once.
    if (handler && handler(200, std::nullopt)) {
      self->stopTimer();
      self->window()->orderOut();
    }
    // The host calls a copy of the handler, so clearing it here is safe.
    self->host_->setOnLoad(nullptr);
  });
  if (handler) {
    host_->setOnError([handler](std::int64_t code, platform::OptionalError error) {
      handler(code, std::move(error));
    });
  } else {
    host_->setOnError(nullptr);
  }
  // Stays empty until a load with content sizes the window.
  webViewFrame_ = Rect{};
  host_->openUrl(url, retryTimeout);
}

void ToasterWindowController::close() {
  std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
  services_.webViewServices.mainQueue->async([weakSelf] {
    if (const auto self = weakSelf.lock()) {
      self->animatedOrderOut();
    }
  });
}

std::optional<ToasterWindowController::Url> ToasterWindowController::url() const {
  if (!window()->isVisible()) {
    return std::nullopt;
  }
  return host_->url();
}

bool ToasterWindowController::isMenubarIconVisible() const {
  const Rect icon = statusbarIconRect();
  // statusbarIconRect is always empty here, so this returns false without looking for a
  // full-screen window.
  if (icon.size.width == 0 && icon.size.height == 0) {
    return false;
  }
  return !detectFullScreenMode().has_value();
}

std::optional<platform::appkit::Screen> ToasterWindowController::screen() const {
  auto screens = services_.screens ? services_.screens() : std::vector<platform::appkit::Screen>{};
  if (screens.empty()) {
    return std::nullopt;
  }
  // Without the icon's place the screen with the menu bar is the toaster's.
  return screens.front();
}

std::optional<std::string> ToasterWindowController::detectFullScreenMode() const {
  const auto toasterScreen = screen();
  if (!toasterScreen || !services_.windowList) {
    return std::nullopt;
  }
  const Rect& screenFrame = toasterScreen->frame();
  // Each named window other than the Dock is logged. The first whose bounds equal the screen frame
  // exactly names the full-screen app, by owner when known: a screen of (0, 0, 1440, 900) and a
  // window with those bounds owned by "Editor" give "Editor".
  for (const auto& entry : services_.windowList->onScreenWindows()) {
    if (entry.name.empty() || entry.name == "Dock") {
      continue;
    }
    const Rect& bounds = entry.bounds;
    platform::syslogf(LOG_NOTICE, "Window %s: (%.1f, %.1f), (%.1f, %.1f)", entry.name.c_str(),
                      bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    if (bounds == screenFrame) {
      return entry.ownerName.empty() ? entry.name : entry.ownerName;
    }
  }
  return std::nullopt;
}

bool ToasterWindowController::resizeWindowWithFrame(platform::webkit::WebFrame& frame) {
  const auto document = frame.documentSize().value_or(platform::webkit::WebFrame::DocumentSize{});
  if (services_.logDebug) {
    AgentLog("Toaster frame rect: (%.1f, %.1f)", document.width, document.height);
  }
  // Example: a document 16 high counts as empty and one 17 high is shown; a frame with no document
  // size uses the default-constructed size.
  if (document.height <= kMinimumContentHeight) {
    AgentLog("Toaster has no content");
    return false;
  }
  resizeWindow(document.width, document.height);
  return true;
}

void ToasterWindowController::resizeWindow(double width, double contentHeight) {
  const auto& window = this->window();
  const double contentViewHeight = window->contentView()
                                       ? window->contentView()->frame().size.height
                                       : window->frame().size.height;
  // extra is whatever the window adds around its content view, and zero when there is no content
  // view.
  const double extra = window->frame().size.height - contentViewHeight;
  const double height = contentHeight + extra;
  placedOn_ = screen();
  const Rect visible = placedOn_ ? placedOn_->visibleFrame() : Rect{};
  // Top-right placement inside the visible frame: visible (0, 0, 1440, 875), width 360, content
  // 120 and extra 0 give origin (1060, 735) and size 360 by 120.
  window->setFrame(
      Rect{{visible.maxX() - width - kMargin, visible.maxY() - height - extra - kMargin},
           {width, height}},
      true);
  webViewFrame_ = Rect{{0, 0}, {width, height}};
}

void ToasterWindowController::orderFrontAndScheduleOrderOut() {
  const auto& mainQueue = services_.webViewServices.mainQueue;
  std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
  mainQueue->after(kShowDelay, [weakSelf] {
    // A toaster closed or replaced in the meantime stays hidden.
    if (const auto self = weakSelf.lock(); self && self->timer_) {
      self->window()->orderFrontRegardless();
    }
  });
  // The previous display timer is replaced. timer_ is set again before the delayed block runs, so
  // only a stopTimer in between keeps the window hidden.
  stopTimer();
  timer_ = platform::Timer::scheduled(
      kDisplayTime, false,
      [weakSelf](platform::Timer&) {
        if (const auto self = weakSelf.lock()) {
          self->animatedOrderOut();
        }
      },
      mainQueue);
}

void ToasterWindowController::animatedOrderOut() {
  // Stopping the timer first also cancels a pending order-front from
  // orderFrontAndScheduleOrderOut.
  stopTimer();
  const auto& window = this->window();
  if (!window->isVisible()) {
    return;
  }
  if (placedOn_) {
    const Rect visible = placedOn_->visibleFrame();
    // Cleared so that a repeated call hides the window without animating again.
    placedOn_.reset();
    Rect frame = window->frame();
    // Compares with the x that resizeWindow set; a window moved since then collapses into its top
    // edge instead.
    if (frame.origin.x == visible.maxX() - frame.size.width - kMargin) {
      // Still at its place: it shrinks into the right edge.
      frame.origin.x = visible.maxX();
      frame.size.width = 0;
    } else {
      frame.origin.y = frame.maxY();
      frame.size.height = 0;
    }
    window->setFrame(frame, true);
  }
  std::weak_ptr<ToasterWindowController> weakSelf = weak_from_this();
  // The window is hidden after kOrderOutDelay whether or not its frame was animated.
  services_.webViewServices.mainQueue->after(kOrderOutDelay, [weakSelf] {
    if (const auto self = weakSelf.lock()) {
      self->window()->orderOut();
    }
  });
}

void ToasterWindowController::stopTimer() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
}

}  // namespace quillet::messaging
