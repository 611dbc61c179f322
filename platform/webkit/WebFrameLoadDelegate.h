#pragma once

#include <string>

#include "platform/runtime/Error.h"

namespace platform::webkit {

class WebFrame;
class WebView;
class WindowScriptObject;

// Told about the loads of a web view's frames, on the main thread.
class WebFrameLoadDelegate {
 public:
  virtual ~WebFrameLoadDelegate() = default;
  virtual void didStartProvisionalLoadForFrame(WebView&, WebFrame&) {}
  // Content starts arriving; the frame's response is set.
  virtual void didCommitLoadForFrame(WebView&, WebFrame&) {}
  virtual void didFinishLoadForFrame(WebView&, WebFrame&) {}
  // The load failed before it committed.
  virtual void didFailProvisionalLoadWithError(WebView&, const Error&, WebFrame&) {}
  // The load failed after it committed.
  virtual void didFailLoadWithError(WebView&, const Error&, WebFrame&) {}
  virtual void didReceiveTitle(WebView&, const std::string& /*title*/, WebFrame&) {}
  // A new page's window object is ready for native objects, before its scripts run.
  virtual void didClearWindowObject(WebView&, WindowScriptObject&, WebFrame&) {}
};

}  // namespace platform::webkit
