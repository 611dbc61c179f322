#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/webkit/WebFrameLoadDelegate.h"
#include "platform/webkit/WebPolicyDelegate.h"
#include "platform/webkit/WebScriptObject.h"
#include "platform/webkit/WebUIDelegate.h"
#include "quillet/messaging/TrustedPageOrigins.h"

namespace platform {
class DispatchQueue;
class Timer;
class UserDefaults;
class Workspace;
namespace webkit {
class WebFrame;
class WebView;
}  // namespace webkit
}  // namespace platform

namespace quillet::messaging {

// Hosts messaging pages in one web view: loads one URL at a time, retries failed loads
// within a time budget and stops a load at its deadline, judges whether a finished load
// produced a page, and reports through three handlers. Native objects are exported to
// the scripts of trusted pages only (TrustedPageOrigins); a page that navigates to
// another origin has that address opened in the browser instead.
//
// The web view, its delegate calls and the handlers run on the main queue; openUrl may
// be called from any thread.
class WebViewController final : public platform::webkit::WebFrameLoadDelegate,
                                public platform::webkit::WebPolicyDelegate,
                                public platform::webkit::WebUIDelegate,
                                public std::enable_shared_from_this<WebViewController> {
 public:
  using LoadHandler = std::function<void(platform::webkit::WebFrame& frame)>;
  // The HTTP status and no error, or -1 and the load error.
  using ErrorHandler = std::function<void(std::int64_t code, platform::OptionalError error)>;
  using TitleHandler = std::function<void(std::optional<std::string> title)>;
  using ExportedObjects = std::map<std::string, std::shared_ptr<platform::webkit::WebScriptObject>>;

  // No retry budget: every failure is final.
  static constexpr std::int32_t kNoRetry = -1;
  // Turns off text selection in a loaded page.
  static constexpr const char* kNoSelectionScript =
      "document.documentElement.style.webkitUserSelect='none';";

  struct Services {
    // Runs the web view, the timers and the retries; its clock tells the time.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // Opens the addresses of other origins in the browser.
    std::shared_ptr<platform::Workspace> workspace;
    // The application's own defaults: "DebugWebKit" shows the context menu. May be null.
    std::shared_ptr<platform::UserDefaults> standardDefaults;
    TrustedPageOrigins trustedOrigins{"", ""};
  };

  static std::shared_ptr<WebViewController> create(
      std::shared_ptr<platform::webkit::WebView> webView, std::string name, Services services);
  ~WebViewController() override;

  const std::string& name() const { return name_; }
  const std::shared_ptr<platform::webkit::WebView>& webView() const { return webView_; }
  // Installs the controller as the view's delegates; no background, no scrolling.
  void setWebView(std::shared_ptr<platform::webkit::WebView> webView);

  // Loads `url` unless a load is pending (then it is dropped). A budget of 1 s or more
  // allows retries until then and stops the load at the deadline.
  void openUrl(std::string url, std::int32_t retryTimeout);
  void openUrl(std::string url) { openUrl(std::move(url), kNoRetry); }
  // Schedules a new load of the URL one second from now, when a load is pending and the
  // deadline has not passed.
  bool retryLoad();

  // The URL being loaded or last loaded; nothing after a final failure.
  std::optional<std::string> url() const;
  bool loadPending() const;
  std::int64_t retryTimeout() const;

  void setOnLoad(LoadHandler handler);
  void setOnError(ErrorHandler handler);
  void setOnTitle(TitleHandler handler);
  void setExportedObjects(ExportedObjects objects);
  bool logDebug() const { return logDebug_; }
  void setLogDebug(bool on) { logDebug_ = on; }

  // Delegate calls of the web view.
  Decision decidePolicyForNavigationAction(platform::webkit::WebView& view, const std::string& url,
                                           platform::webkit::WebFrame& frame) override;
  void didStartProvisionalLoadForFrame(platform::webkit::WebView& view,
                                       platform::webkit::WebFrame& frame) override;
  void didCommitLoadForFrame(platform::webkit::WebView& view,
                             platform::webkit::WebFrame& frame) override;
  void didFinishLoadForFrame(platform::webkit::WebView& view,
                             platform::webkit::WebFrame& frame) override;
  void didFailProvisionalLoadWithError(platform::webkit::WebView& view,
                                       const platform::Error& error,
                                       platform::webkit::WebFrame& frame) override;
  void didFailLoadWithError(platform::webkit::WebView& view, const platform::Error& error,
                            platform::webkit::WebFrame& frame) override;
  void didReceiveTitle(platform::webkit::WebView& view, const std::string& title,
                       platform::webkit::WebFrame& frame) override;
  void didClearWindowObject(platform::webkit::WebView& view,
                            platform::webkit::WindowScriptObject& windowObject,
                            platform::webkit::WebFrame& frame) override;
  std::vector<std::string> contextMenuItemsForElement(
      platform::webkit::WebView& view, std::vector<std::string> defaultMenuItems) override;

 private:
  WebViewController(std::string name, Services services);

  std::int64_t nowSeconds() const;
  void stopTimerLocked();
  // `call` names the delegate call in the log lines.
  void loadFailed(const platform::Error& error, const char* call);

  const std::string name_;
  const Services services_;
  std::shared_ptr<platform::webkit::WebView> webView_;
  std::atomic<bool> logDebug_{false};

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::optional<std::string> url_;
  bool loadPending_ = false;
  std::int64_t retryTimeout_ = 0;
  std::shared_ptr<platform::Timer> cancelTimer_;
  LoadHandler onLoad_;
  ErrorHandler onError_;
  TitleHandler onTitle_;
  ExportedObjects exportedObjects_;
};

}  // namespace quillet::messaging
