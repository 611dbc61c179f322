/*
 * Implements the web view: creation with its engine, ownership of frames, the navigation policy,
 * and the report calls. Each report first updates the frame's state and then tells the frame load
 * delegate. Delegates are held weakly, so each report locks its delegate and skips it when it is
 * gone. Frame state is still updated then.
 */
#include "platform/webkit/WebView.h"

namespace platform::webkit {

// Forwards to the engine, which asks the policy before loading.
void WebFrame::loadRequest(const std::string& url) { view_.engine().load(*this, url); }

void WebFrame::stopLoading() { view_.engine().stopLoading(*this); }

std::shared_ptr<WebView> WebView::create(std::shared_ptr<WebEngine> engine,
                                         std::shared_ptr<UrlProtocolRegistry> urlProtocols) {
  // The constructor is private and called only here, so a view is always owned by a shared
  // pointer. The engine gets it as a weak pointer, so it does not keep the view alive.
  std::shared_ptr<WebView> view(new WebView(std::move(engine), std::move(urlProtocols)));
  view->engine_->attach(view);
  return view;
}

WebView::WebView(std::shared_ptr<WebEngine> engine,
                 std::shared_ptr<UrlProtocolRegistry> urlProtocols)
    : engine_(std::move(engine)),
      urlProtocols_(std::move(urlProtocols)),
      mainFrame_(std::make_unique<WebFrame>(*this, "", true)) {}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  return engine_->evaluateScript(*mainFrame_, script);
}

const std::vector<std::string>& WebView::defaultContextMenuItems() {
  // One static list, built on first use and returned by reference on every call.
  static const std::vector<std::string> items{"Back", "Forward", "Reload", "Inspect Element"};
  return items;
}

std::vector<std::string> WebView::contextMenuItems() {
  if (const auto delegate = uiDelegate_.lock()) {
    return delegate->contextMenuItemsForElement(*this, defaultContextMenuItems());
  }
  // With no UI delegate, or one already gone, the defaults are shown unchanged.
  return defaultContextMenuItems();
}

WebFrame& WebView::createChildFrame(std::string name) {
  // Frames sit behind `unique_ptr`, so references handed out stay valid while the vector grows.
  childFrames_.push_back(std::make_unique<WebFrame>(*this, std::move(name), false));
  return *childFrames_.back();
}

bool WebView::decidePolicyForNavigation(WebFrame& frame, const std::string& url) {
  const auto delegate = policyDelegate_.lock();
  // With no policy delegate, or one already gone, every navigation is allowed.
  return !delegate || delegate->decidePolicyForNavigationAction(*this, url, frame) ==
                          WebPolicyDelegate::Decision::use;
}

void WebView::reportProvisionalLoadStarted(WebFrame& frame, const std::string& url) {
  frame.setProvisionalUrl(url);
  if (const auto delegate = frameLoadDelegate_.lock()) {
    delegate->didStartProvisionalLoadForFrame(*this, frame);
  }
}

void WebView::reportLoadCommitted(WebFrame& frame, UrlResponse response) {
  frame.setUrl(frame.provisionalUrl().empty() ? response.url : frame.provisionalUrl());
  frame.setProvisionalUrl({});
  frame.setResponse(std::move(response));
  // The new page has no document size until the engine sets one when it finishes.
  frame.setDocumentSize(std::nullopt);
  // The old page's objects are dropped first. The delegate then installs new ones in
  // `didClearWindowObject`, before `didCommitLoadForFrame` and before the page's scripts.
  frame.windowScriptObject().clear();
  const auto delegate = frameLoadDelegate_.lock();
  if (delegate) {
    delegate->didClearWindowObject(*this, frame.windowScriptObject(), frame);
    delegate->didCommitLoadForFrame(*this, frame);
  }
}

void WebView::reportLoadFinished(WebFrame& frame) {
  if (const auto delegate = frameLoadDelegate_.lock()) {
    delegate->didFinishLoadForFrame(*this, frame);
  }
}

void WebView::reportProvisionalLoadFailed(WebFrame& frame, const Error& error) {
  if (const auto delegate = frameLoadDelegate_.lock()) {
    delegate->didFailProvisionalLoadWithError(*this, error, frame);
  }
}

void WebView::reportLoadFailed(WebFrame& frame, const Error& error) {
  if (const auto delegate = frameLoadDelegate_.lock()) {
    delegate->didFailLoadWithError(*this, error, frame);
  }
}

void WebView::reportTitle(WebFrame& frame, const std::string& title) {
  if (const auto delegate = frameLoadDelegate_.lock()) {
    delegate->didReceiveTitle(*this, title, frame);
  }
}

}  // namespace platform::webkit
