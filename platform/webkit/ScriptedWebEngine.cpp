/*
 * Plays the page's side of a web engine for tests, turning calls from the test into the view's
 * report calls in the order a real engine would make them. `load` asks the view's policy first,
 * then records the URL and makes that frame the one loading. `commit`, `finish` and `fail` then
 * act on that frame only. Because `loadingFrame_` and `committed_` are the only load state, one
 * load at a time is tracked. A new `load` replaces the old one without reporting it.
 */
#include "platform/webkit/ScriptedWebEngine.h"

#include "platform/runtime/Fatal.h"
#include "platform/webkit/WebErrors.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

// Locks the weak pointer from `attach` and stops the process when the view is gone. The returned
// shared pointer keeps the view alive through the report call that follows.
std::shared_ptr<WebView> ScriptedWebEngine::view() const {
  auto view = view_.lock();
  if (!view) {
    fatal("ScriptedWebEngine used without a live web view");
  }
  return view;
}

void ScriptedWebEngine::load(WebFrame& frame, const std::string& url) {
  const auto webView = view();
  // A refused navigation changes nothing: it is not recorded in `startedUrls_` and does not
  // replace the load in progress.
  if (!webView->decidePolicyForNavigation(frame, url)) {
    return;
  }
  startedUrls_.push_back(url);
  // Any previous load in progress is dropped here without a failure report.
  loadingFrame_ = &frame;
  // Reset so that a `fail` before the next `commit` is reported as provisional.
  committed_ = false;
  webView->reportProvisionalLoadStarted(frame, url);
}

void ScriptedWebEngine::stopLoading(WebFrame& frame) {
  ++stopCount_;
  // Only the loading frame fails; stopping any other frame is just counted. The error names the
  // provisional URL while one is pending, otherwise the committed one.
  if (loadingFrame_ == &frame) {
    fail(cancelledError(frame.provisionalUrl().empty() ? frame.url() : frame.provisionalUrl()));
  }
}

// Only records the script; every script evaluates to empty text.
std::string ScriptedWebEngine::evaluateScript(WebFrame& /*frame*/, const std::string& script) {
  evaluatedScripts_.push_back(script);
  return {};
}

void ScriptedWebEngine::commit(std::optional<long> statusCode, std::int64_t expectedContentLength) {
  // A second commit of the same load does nothing, because `committed_` is only cleared by `load`.
  if (loadingFrame_ == nullptr || committed_) {
    return;
  }
  committed_ = true;
  // The response carries the provisional URL, which `reportLoadCommitted` then makes the frame's
  // URL.
  UrlResponse response{loadingFrame_->provisionalUrl(), statusCode, expectedContentLength,
                       "text/html"};
  view()->reportLoadCommitted(*loadingFrame_, std::move(response));
}

void ScriptedWebEngine::finish(std::optional<WebFrame::DocumentSize> documentSize) {
  if (loadingFrame_ == nullptr) {
    return;
  }
  WebFrame& frame = *loadingFrame_;
  // Cleared before reporting, so `isLoading` is false inside the delegate. A load the delegate
  // starts from there is then not undone.
  loadingFrame_ = nullptr;
  // Set before the report so the finish delegate sees the size.
  frame.setDocumentSize(documentSize);
  view()->reportLoadFinished(frame);
}

void ScriptedWebEngine::fail(const Error& error) {
  if (loadingFrame_ == nullptr) {
    return;
  }
  WebFrame& frame = *loadingFrame_;
  // Read before clearing the frame. `committed_` picks the kind of failure and is left for the
  // next `load` to reset.
  const bool provisional = !committed_;
  loadingFrame_ = nullptr;
  if (provisional) {
    view()->reportProvisionalLoadFailed(frame, error);
  } else {
    view()->reportLoadFailed(frame, error);
  }
}

// Goes through `load`, so the policy is asked and an allowed URL is recorded.
void ScriptedWebEngine::navigate(const std::string& url) { load(view()->mainFrame(), url); }

WebFrame& ScriptedWebEngine::embedFrame(const std::string& name, const std::string& url) {
  const auto webView = view();
  // The frame is created and returned even when the policy refuses the load.
  WebFrame& frame = webView->createChildFrame(name);
  if (webView->decidePolicyForNavigation(frame, url)) {
    // The whole start, commit and finish sequence runs at once, with status 200 and unknown
    // length. `loadingFrame_` is never touched, so a main-frame load in progress is undisturbed.
    webView->reportProvisionalLoadStarted(frame, url);
    webView->reportLoadCommitted(frame,
                                 UrlResponse{url, 200, UrlResponse::kUnknownLength, "text/html"});
    webView->reportLoadFinished(frame);
  }
  return frame;
}

void ScriptedWebEngine::failFrame(WebFrame& frame, const Error& error) {
  // Always reported as a failure after commit, whatever the frame's state.
  view()->reportLoadFailed(frame, error);
}

std::optional<ScriptValue> ScriptedWebEngine::callScriptMethod(WebFrame& frame,
                                                               const std::string& object,
                                                               const std::string& method,
                                                               std::vector<ScriptValue> arguments) {
  // Window objects are cleared at each commit, so objects set on an earlier page are not found.
  const auto target = frame.windowScriptObject().valueForKey(object);
  if (!target) {
    return std::nullopt;
  }
  // Passes the committed page's URL, so the object judges the page shown rather than one still
  // loading.
  return target->invokeScriptMethod(ScriptCall{frame.url(), method, std::move(arguments)});
}

Error ScriptedWebEngine::cancelledError(const std::string& url) {
  return urlError(kUrlErrorCancelled, "cancelled", url);
}

Error ScriptedWebEngine::cannotConnectError(const std::string& url) {
  return urlError(kUrlErrorCannotConnectToHost, "Could not connect to the server.", url);
}

}  // namespace platform::webkit
