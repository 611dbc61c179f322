#include "quillet/app/WebViewPageView.h"

#include <utility>

namespace quillet {

void WebViewPageView::setOnLoad(std::function<void()> handler) {
  if (!handler) {
    host_->setOnLoad(nullptr);
    return;
  }
  // The host reports only main-frame loads with content, which is what the timeline counts.
  host_->setOnLoad([handler = std::move(handler)](platform::webkit::WebFrame&) { handler(); });
}

}  // namespace quillet
