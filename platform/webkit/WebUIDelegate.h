#pragma once

#include <string>
#include <vector>

namespace platform::webkit {

class WebView;

// The web view's interface hooks, on the main thread.
class WebUIDelegate {
 public:
  virtual ~WebUIDelegate() = default;
  // The context menu to show, given the default one; empty shows none.
  virtual std::vector<std::string> contextMenuItemsForElement(
      WebView&, std::vector<std::string> defaultMenuItems) = 0;
};

}  // namespace platform::webkit
