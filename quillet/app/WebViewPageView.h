/*
 * Adapts a WebViewController to the MessagingPageView interface by forwarding each call to the
 * shared host. Only setOnLoad, defined out of line, reshapes its handler to drop the frame
 * argument. clearOnError sets the host's error handler to null, and host() exposes the wrapped
 * controller itself.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillet/messaging/MessagingPageView.h"
#include "quillet/messaging/WebViewController.h"

namespace quillet {

// The messaging timeline's hidden page view, shown by a web view host. Main thread only.
class WebViewPageView final : public messaging::MessagingPageView {
 public:
  // The host must be non-null, since every method dereferences it without a check.
  explicit WebViewPageView(std::shared_ptr<messaging::WebViewController> host)
      : host_(std::move(host)) {}

  const std::shared_ptr<messaging::WebViewController>& host() const { return host_; }

  void openUrl(std::string url) override { host_->openUrl(std::move(url)); }
  std::optional<std::string> url() const override { return host_->url(); }
  void setOnLoad(std::function<void()> handler) override;
  void clearOnError() override { host_->setOnError(nullptr); }
  void setExportedObjects(ExportedObjects objects) override {
    host_->setExportedObjects(std::move(objects));
  }
  void setLogDebug(bool on) override { host_->setLogDebug(on); }

 private:
  const std::shared_ptr<messaging::WebViewController> host_;
};

}  // namespace quillet
