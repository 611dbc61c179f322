#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/webkit/ScriptValue.h"
#include "platform/webkit/UrlResponse.h"
#include "platform/webkit/WebEngine.h"
#include "platform/webkit/WebFrame.h"

namespace platform::webkit {

// An engine for tests: it records what the view asked, and the test plays the page's
// side: commits, finishes and failures of loads, titles, embedded frames and calls of
// page scripts into exported native objects. Everything runs on the test's thread.
class ScriptedWebEngine final : public WebEngine {
 public:
  void attach(std::weak_ptr<WebView> view) override { view_ = std::move(view); }
  // Asks the navigation policy; when allowed, starts a provisional load.
  void load(WebFrame& frame, const std::string& url) override;
  // A load in progress fails with the cancellation error.
  void stopLoading(WebFrame& frame) override;
  bool isLoading() const override { return loadingFrame_ != nullptr; }
  std::string evaluateScript(WebFrame& frame, const std::string& script) override;

  // What the view asked, in order: the loads the policy allowed, scripts run, stops.
  const std::vector<std::string>& startedUrls() const { return startedUrls_; }
  const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
  int stopCount() const { return stopCount_; }

  // The page's side of the load in progress (in the main frame unless another was
  // loading). Each does nothing when no load is in progress.
  void commit(std::optional<long> statusCode, std::int64_t expectedContentLength);
  void finish(std::optional<WebFrame::DocumentSize> documentSize = std::nullopt);
  // Fails the load in progress: before a commit as a provisional failure.
  void fail(const Error& error);

  // A link or script of the page navigates its main frame.
  void navigate(const std::string& url);
  // An embedded frame that loaded `url` (through the policy, committed and finished).
  WebFrame& embedFrame(const std::string& name, const std::string& url);
  // A failure reported for a frame that is not loading (an embedded one, say).
  void failFrame(WebFrame& frame, const Error& error);

  // What a script of `frame` gets when it calls window.<object>.<method>(arguments):
  // nothing when the property or method is missing.
  std::optional<ScriptValue> callScriptMethod(WebFrame& frame, const std::string& object,
                                              const std::string& method,
                                              std::vector<ScriptValue> arguments = {});

  // Standard errors of the URL-loading domain.
  static Error cancelledError(const std::string& url);
  static Error cannotConnectError(const std::string& url);

 private:
  std::shared_ptr<WebView> view() const;

  std::weak_ptr<WebView> view_;
  WebFrame* loadingFrame_ = nullptr;
  bool committed_ = false;
  std::vector<std::string> startedUrls_;
  std::vector<std::string> evaluatedScripts_;
  int stopCount_ = 0;
};

}  // namespace platform::webkit
