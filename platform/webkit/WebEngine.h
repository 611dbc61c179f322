#pragma once

#include <memory>
#include <string>

namespace platform::webkit {

class WebFrame;
class WebView;

// What renders pages for a web view. It reports each load through the view's report
// calls (WebView::report*), on the main queue, and asks the view's navigation policy
// before it loads anything.
class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // Called once by the view that uses the engine.
  virtual void attach(std::weak_ptr<WebView> view) = 0;
  // Starts loading `url` in `frame` (of the attached view); a load in progress there is
  // replaced.
  virtual void load(WebFrame& frame, const std::string& url) = 0;
  // Stops the frame's load; it then fails with the cancellation error.
  virtual void stopLoading(WebFrame& frame) = 0;
  virtual bool isLoading() const = 0;
  // Runs a script in the frame's page; its result as text.
  virtual std::string evaluateScript(WebFrame& frame, const std::string& script) = 0;
};

}  // namespace platform::webkit
