/*
 * Manages the loads of one web view on the main queue. openUrl marks a load as pending, records
 * its URL and, given a budget, sets a deadline and a timer that stops the load when the deadline
 * comes. The view's delegate calls then either finish the load or fail it. didFinishLoadForFrame
 * checks the status and length and calls the handlers. loadFailed retries through retryLoad until
 * the deadline, or else reports a final error and forgets the URL. The URL, flag, deadline, timer,
 * handlers and exported objects are shared under mutex_, and handlers are copied under it and
 * called after it is released.
 */
#include "quillet/messaging/WebViewController.h"

#include <chrono>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/webkit/Origin.h"
#include "platform/webkit/WebErrors.h"
#include "platform/webkit/WebFrame.h"
#include "platform/webkit/WebView.h"
#include "platform/workspace/Workspace.h"
#include "quillet/core/AgentLog.h"

namespace quillet::messaging {
namespace {

// Wait between a failed load and its new request in retryLoad.
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Gives the log's %s a valid pointer even when no URL is held. The pointer lives only as long as
// the optional it came from.
const char* text(const std::optional<std::string>& url) { return url ? url->c_str() : "(null)"; }

// False for anything that has no origin or whose scheme is other than http or https, so only web
// addresses reach the workspace.
bool isWebAddress(const std::string& url) {
  const auto origin = platform::webkit::Origin::of(url);
  return origin && (origin->scheme == "http" || origin->scheme == "https");
}

}  // namespace

// The constructor is private so that a shared_ptr owns the controller before setWebView calls
// shared_from_this. That call would throw std::bad_weak_ptr inside the constructor.
std::shared_ptr<WebViewController> WebViewController::create(
    std::shared_ptr<platform::webkit::WebView> webView, std::string name, Services services) {
  std::shared_ptr<WebViewController> controller(
      new WebViewController(std::move(name), std::move(services)));
  controller->setWebView(std::move(webView));
  return controller;
}

WebViewController::WebViewController(std::string name, Services services)
    : name_(std::move(name)), services_(std::move(services)) {}

// Invalidates any timer that is still pending. The timer's callback holds only a weak pointer, so
// it cannot revive the controller.
WebViewController::~WebViewController() {
  const std::lock_guard lock(mutex_);
  stopTimerLocked();
}

// A null view clears webView_ and installs no delegates. This setter does not take mutex_.
void WebViewController::setWebView(std::shared_ptr<platform::webkit::WebView> webView) {
  webView_ = std::move(webView);
  if (!webView_) {
    return;
  }
  const auto self = shared_from_this();
  webView_->setPolicyDelegate(self);
  webView_->setFrameLoadDelegate(self);
  webView_->setUIDelegate(self);
  webView_->setDrawsBackground(false);
  webView_->mainFrame().setAllowsScrolling(false);
}

// Wall time of the main queue's clock, truncated to whole seconds since the epoch. For example,
// 100.9 s becomes 100. All deadline comparisons use this value.
std::int64_t WebViewController::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             services_.mainQueue->clock()->wallNow().time_since_epoch())
      .count();
}

// Caller must hold mutex_. Dropping the timer here keeps an old deadline from stopping a later
// load.
void WebViewController::stopTimerLocked() {
  if (cancelTimer_) {
    cancelTimer_->invalidate();
    cancelTimer_.reset();
  }
}

void WebViewController::openUrl(std::string url, std::int32_t retryTimeout) {
  {
    const std::lock_guard lock(mutex_);
    // A call during a pending load is dropped, not queued. Only a main-frame didFinishLoadForFrame
    // or a final failure in loadFailed clears the flag.
    if (loadPending_) {
      if (logDebug_) {
        AgentLog("WebViewController (%s), skipping load of URL %s, load pending", name_.c_str(),
                 url.c_str());
      }
      return;
    }
    loadPending_ = true;
    stopTimerLocked();
    url_ = url;
    // At now = 100 with a budget of 5, the deadline becomes 105. kNoRetry or 0 gives a deadline of
    // 0, so nowSeconds() >= 0 and retryLoad always refuses.
    if (retryTimeout >= 1) {
      retryTimeout_ = nowSeconds() + retryTimeout;
      std::weak_ptr<WebViewController> weakSelf = weak_from_this();
      // The timer captures a weak pointer, so a controller that is already gone is not kept alive
      // just to stop a load.
      cancelTimer_ = platform::Timer::scheduled(
          std::chrono::seconds(retryTimeout), false,
          [weakSelf](platform::Timer&) {
            if (const auto self = weakSelf.lock(); self && self->webView_) {
              self->webView_->mainFrame().stopLoading();
            }
          },
          services_.mainQueue);
    } else {
      retryTimeout_ = 0;
    }
  }
  // The request is issued after the lock is released, so a delegate call that locks mutex_ cannot
  // find it held here.
  if (webView_) {
    webView_->mainFrame().loadRequest(url);
  }
}

// Refuses when no load is pending, no URL is held, or the deadline has been reached. With a
// deadline of 105, a call at 105 returns false. A retry leaves loadPending_ and the stop timer as
// they are.
bool WebViewController::retryLoad() {
  std::string url;
  {
    const std::lock_guard lock(mutex_);
    if (!loadPending_ || !url_ || nowSeconds() >= retryTimeout_) {
      return false;
    }
    url = *url_;
  }
  if (logDebug_) {
    AgentLog("%s YPM retry for %s scheduled after 1s", name_.c_str(), url.c_str());
  }
  std::weak_ptr<WebViewController> weakSelf = weak_from_this();
  // If the controller is destroyed within the delay, the retry is dropped.
  services_.mainQueue->after(kRetryDelay, [weakSelf, url] {
    if (const auto self = weakSelf.lock(); self && self->webView_) {
      self->webView_->mainFrame().loadRequest(url);
    }
  });
  return true;
}

std::optional<std::string> WebViewController::url() const {
  const std::lock_guard lock(mutex_);
  return url_;
}

bool WebViewController::loadPending() const {
  const std::lock_guard lock(mutex_);
  return loadPending_;
}

std::int64_t WebViewController::retryTimeout() const {
  const std::lock_guard lock(mutex_);
  return retryTimeout_;
}

void WebViewController::setOnLoad(LoadHandler handler) {
  const std::lock_guard lock(mutex_);
  onLoad_ = std::move(handler);
}

void WebViewController::setOnError(ErrorHandler handler) {
  const std::lock_guard lock(mutex_);
  onError_ = std::move(handler);
}

void WebViewController::setOnTitle(TitleHandler handler) {
  const std::lock_guard lock(mutex_);
  onTitle_ = std::move(handler);
}

void WebViewController::setExportedObjects(ExportedObjects objects) {
  const std::lock_guard lock(mutex_);
  exportedObjects_ = std::move(objects);
}

WebViewController::Decision WebViewController::decidePolicyForNavigationAction(
    platform::webkit::WebView& /*view*/, const std::string& url,
    platform::webkit::WebFrame& frame) {
  if (logDebug_) {
    AgentLog("%s YPM loading:%s", name_.c_str(), url.c_str());
  }
  if (!frame.isMainFrame()) {
    return Decision::use;
  }
  // The page stays within the origin of the address the owner asked for; a link to
  // anywhere else would carry a stranger into a view that holds native objects.
  const std::string reference = this->url().value_or(frame.url());
  const auto home = platform::webkit::Origin::of(reference);
  // A reference without an origin lets every navigation through.
  if (!home || platform::webkit::Origin::of(url) == home) {
    return Decision::use;
  }
  AgentLog("%s YPM navigation to another origin opened in the browser: %s", name_.c_str(),
           url.c_str());
  // Ignoring the navigation happens even when the address is not handed on, such as a non-web
  // scheme or no workspace.
  if (isWebAddress(url) && services_.workspace) {
    services_.workspace->openUrl(url);
  }
  return Decision::ignore;
}

void WebViewController::didStartProvisionalLoadForFrame(platform::webkit::WebView& /*view*/,
                                                        platform::webkit::WebFrame& /*frame*/) {
  if (logDebug_) {
    AgentLog("%s YPM didStartProvisionalLoad (page load in progress):%s", name_.c_str(),
             text(url()));
  }
}

void WebViewController::didCommitLoadForFrame(platform::webkit::WebView& /*view*/,
                                              platform::webkit::WebFrame& /*frame*/) {
  if (logDebug_) {
    AgentLog("%s YPM didCommitLoadForFrame (content starts arriving):%s", name_.c_str(),
             text(url()));
  }
}

void WebViewController::didFinishLoadForFrame(platform::webkit::WebView& view,
                                              platform::webkit::WebFrame& frame) {
  // Subframe loads leave the pending state, timer and handlers untouched.
  if (!frame.isMainFrame()) {
    return;
  }
  std::optional<std::string> url;
  LoadHandler onLoad;
  ErrorHandler onError;
  TitleHandler onTitle;
  {
    // The pending flag clears and the timer stops before anything is judged, so openUrl accepts a
    // new load even if this one is then reported as an error.
    const std::lock_guard lock(mutex_);
    loadPending_ = false;
    stopTimerLocked();
    url = url_;
    onLoad = onLoad_;
    onError = onError_;
    onTitle = onTitle_;
  }
  if (logDebug_) {
    AgentLog("%s YPM load complete: %s", name_.c_str(), text(url));
  }
  if (view.isLoading()) {
    AgentLog("WebView reported finished load for a main frame when WebView is still loading: %s",
             text(url));
  }
  const auto& response = frame.response();
  // A response without a status code counts as a success. A status of 404 gives onTitle(nullopt)
  // and then onError(404, nullopt).
  if (response && response->statusCode && *response->statusCode != 200) {
    AgentLog("Failed to load %s [statusCode:%ld]", name_.c_str(), *response->statusCode);
    if (onTitle) {
      onTitle(std::nullopt);
    }
    if (onError) {
      onError(*response->statusCode, std::nullopt);
    }
    return;
  }
  const std::int64_t length =
      response ? response->expectedContentLength : platform::webkit::UrlResponse::kUnknownLength;
  // An unknown length counts as content. A length of 0 with status 200 produces only the log line
  // below and calls no handler.
  if (length > 0 || length == platform::webkit::UrlResponse::kUnknownLength) {
    view.stringByEvaluatingJavaScriptFromString(kNoSelectionScript);
    if (onLoad) {
      onLoad(frame);
    }
    return;
  }
  AgentLog("Loaded %s has an empty content", name_.c_str());
}

void WebViewController::didFailProvisionalLoadWithError(platform::webkit::WebView& /*view*/,
                                                        const platform::Error& error,
                                                        platform::webkit::WebFrame& /*frame*/) {
  loadFailed(error, "didFailProvisionalLoadWithError");
}

void WebViewController::didFailLoadWithError(platform::webkit::WebView& /*view*/,
                                             const platform::Error& error,
                                             platform::webkit::WebFrame& /*frame*/) {
  loadFailed(error, "didFailLoadWithError");
}

// Only URL-domain errors before the deadline are retried. With a deadline of 105, a failure at 103
// schedules a new load, and a failure at 106 is final.
void WebViewController::loadFailed(const platform::Error& error, const char* call) {
  const std::string description = error.fullDescription();
  bool withinBudget = false;
  {
    const std::lock_guard lock(mutex_);
    withinBudget = nowSeconds() < retryTimeout_;
  }
  if (withinBudget && error.domain == platform::webkit::kUrlErrorDomain) {
    // Within the budget, a cancellation is logged and nothing else: the pending flag, URL and
    // timer stay as they were.
    if (error.code == platform::webkit::kUrlErrorCancelled) {
      AgentLog("%s: %s:%s, ignored", name_.c_str(), call, description.c_str());
      return;
    }
    if (logDebug_) {
      AgentLog("%s: %s:%s", name_.c_str(), call, description.c_str());
    }
    // When retryLoad refuses, for example because the URL was cleared, the failure falls through
    // to the final path.
    if (retryLoad()) {
      return;
    }
  }
  AgentLog("%s: %s:%s", name_.c_str(), call, description.c_str());
  ErrorHandler onError;
  {
    // A final failure forgets the URL, so url() returns nothing and the policy check falls back to
    // the frame's URL.
    const std::lock_guard lock(mutex_);
    loadPending_ = false;
    stopTimerLocked();
    url_.reset();
    onError = onError_;
  }
  if (onError) {
    // -1 marks a load error, as opposed to an HTTP status.
    onError(-1, error);
  }
}

void WebViewController::didReceiveTitle(platform::webkit::WebView& /*view*/,
                                        const std::string& title,
                                        platform::webkit::WebFrame& /*frame*/) {
  TitleHandler onTitle;
  {
    // Handlers are copied under the lock and called outside it. A handler that calls a setter
    // would otherwise deadlock on the non-recursive mutex_.
    const std::lock_guard lock(mutex_);
    onTitle = onTitle_;
  }
  if (onTitle) {
    onTitle(title);
  }
}

void WebViewController::didClearWindowObject(platform::webkit::WebView& /*view*/,
                                             platform::webkit::WindowScriptObject& windowObject,
                                             platform::webkit::WebFrame& frame) {
  // This runs for every new window object of any frame, so each trusted page load gets the objects
  // again and an untrusted one gets none.
  if (!services_.trustedOrigins.admits(frame.url())) {
    AgentLog("%s YPM script objects not exported to %s", name_.c_str(), frame.url().c_str());
    return;
  }
  ExportedObjects objects;
  {
    const std::lock_guard lock(mutex_);
    objects = exportedObjects_;
  }
  for (const auto& [key, object] : objects) {
    windowObject.setValue(key, object);
  }
}

std::vector<std::string> WebViewController::contextMenuItemsForElement(
    platform::webkit::WebView& /*view*/, std::vector<std::string> defaultMenuItems) {
  const auto& defaults = services_.standardDefaults;
  // A null defaults object or a missing key gives an empty menu.
  if (defaults && defaults->boolForKey("DebugWebKit").value_or(false)) {
    return defaultMenuItems;
  }
  return {};
}

}  // namespace quillet::messaging
