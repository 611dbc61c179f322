#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/webkit/WebEngine.h"
#include "platform/webkit/WebFrame.h"

namespace platform::webkit {

// The engine the agent uses: it fetches a page with libcurl (http and https only), or
// from the URL protocol that claims its address, and reports the load with the
// response's HTTP status and announced length. It renders nothing and runs no scripts,
// so it lays nothing out either: a page that came with a body is given a document of
// kDocumentSize, one without a body none. One load at a time per view; loads run on a
// queue of the engine's own and are reported on the main queue.
class CurlWebEngine final : public WebEngine, public std::enable_shared_from_this<CurlWebEngine> {
 public:
  // The size a page with content takes: that of a typical messaging toaster.
  static constexpr WebFrame::DocumentSize kDocumentSize{400, 120};

  static std::shared_ptr<CurlWebEngine> create(std::shared_ptr<DispatchQueue> mainQueue);

  void attach(std::weak_ptr<WebView> view) override { view_ = std::move(view); }
  void load(WebFrame& frame, const std::string& url) override;
  void stopLoading(WebFrame& frame) override;
  bool isLoading() const override { return loading_ != nullptr; }
  std::string evaluateScript(WebFrame& frame, const std::string& script) override;

 private:
  struct Load;
  struct Outcome;

  explicit CurlWebEngine(std::shared_ptr<DispatchQueue> mainQueue);
  static Outcome fetch(const std::shared_ptr<Load>& load);
  void deliver(const std::shared_ptr<Load>& load, Outcome outcome);

  const std::shared_ptr<DispatchQueue> mainQueue_;
  const std::shared_ptr<DispatchQueue> loadQueue_;
  std::weak_ptr<WebView> view_;
  // The load in progress; main queue only.
  std::shared_ptr<Load> loading_;
};

}  // namespace platform::webkit
