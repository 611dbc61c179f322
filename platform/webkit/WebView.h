#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/webkit/UrlProtocolRegistry.h"
#include "platform/webkit/UrlResponse.h"
#include "platform/webkit/WebEngine.h"
#include "platform/webkit/WebFrame.h"
#include "platform/webkit/WebFrameLoadDelegate.h"
#include "platform/webkit/WebPolicyDelegate.h"
#include "platform/webkit/WebUIDelegate.h"

namespace platform::webkit {

// A view that shows web pages through its engine: a main frame, embedded frames the
// engine makes, and the delegates that hear about loads. Delegates are held weakly.
// Main thread only; engines report here on the main queue.
class WebView : public std::enable_shared_from_this<WebView> {
 public:
  static std::shared_ptr<WebView> create(
      std::shared_ptr<WebEngine> engine,
      std::shared_ptr<UrlProtocolRegistry> urlProtocols = UrlProtocolRegistry::shared());
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebFrame& mainFrame() { return *mainFrame_; }
  WebEngine& engine() { return *engine_; }
  const std::shared_ptr<UrlProtocolRegistry>& urlProtocols() const { return urlProtocols_; }

  bool isLoading() const { return engine_->isLoading(); }
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);

  void setFrameLoadDelegate(std::weak_ptr<WebFrameLoadDelegate> delegate) {
    frameLoadDelegate_ = std::move(delegate);
  }
  void setPolicyDelegate(std::weak_ptr<WebPolicyDelegate> delegate) {
    policyDelegate_ = std::move(delegate);
  }
  void setUIDelegate(std::weak_ptr<WebUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws) { drawsBackground_ = draws; }

  // The items a right click shows: the UI delegate's choice from the defaults.
  std::vector<std::string> contextMenuItems();

  // Reports of the engine. A frame the engine makes for an embedded page lives as long
  // as the view.
  WebFrame& createChildFrame(std::string name);
  // Whether a navigation may happen in `frame`: the policy delegate's answer, use when
  // there is none.
  bool decidePolicyForNavigation(WebFrame& frame, const std::string& url);
  void reportProvisionalLoadStarted(WebFrame& frame, const std::string& url);
  // Gives the page a fresh window object before telling the delegate.
  void reportLoadCommitted(WebFrame& frame, UrlResponse response);
  void reportLoadFinished(WebFrame& frame);
  void reportProvisionalLoadFailed(WebFrame& frame, const Error& error);
  void reportLoadFailed(WebFrame& frame, const Error& error);
  void reportTitle(WebFrame& frame, const std::string& title);

  static const std::vector<std::string>& defaultContextMenuItems();

 private:
  WebView(std::shared_ptr<WebEngine> engine, std::shared_ptr<UrlProtocolRegistry> urlProtocols);

  const std::shared_ptr<WebEngine> engine_;
  const std::shared_ptr<UrlProtocolRegistry> urlProtocols_;
  std::unique_ptr<WebFrame> mainFrame_;
  std::vector<std::unique_ptr<WebFrame>> childFrames_;
  std::weak_ptr<WebFrameLoadDelegate> frameLoadDelegate_;
  std::weak_ptr<WebPolicyDelegate> policyDelegate_;
  std::weak_ptr<WebUIDelegate> uiDelegate_;
  bool drawsBackground_ = true;
};

}  // namespace platform::webkit
