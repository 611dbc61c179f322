#pragma once

#include <string>

namespace platform::webkit {

class WebFrame;
class WebView;

// Decides, on the main thread, whether a navigation happens in its frame.
class WebPolicyDelegate {
 public:
  enum class Decision { use, ignore };

  virtual ~WebPolicyDelegate() = default;
  virtual Decision decidePolicyForNavigationAction(WebView&, const std::string& url, WebFrame&) = 0;
};

}  // namespace platform::webkit
