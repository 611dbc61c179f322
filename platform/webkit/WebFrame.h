#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/UrlResponse.h"
#include "platform/webkit/WindowScriptObject.h"

namespace platform::webkit {

class WebView;

// One frame of a web view: the main frame or an embedded one. Main thread only.
class WebFrame {
 public:
  // The size of the loaded document, in points.
  struct DocumentSize {
    double width = 0;
    double height = 0;
  };

  // `view` owns the frame and outlives it.
  WebFrame(WebView& view, std::string name, bool isMainFrame)
      : view_(view), name_(std::move(name)), isMainFrame_(isMainFrame) {}
  WebFrame(const WebFrame&) = delete;
  WebFrame& operator=(const WebFrame&) = delete;

  WebView& webView() const { return view_; }
  const std::string& name() const { return name_; }
  bool isMainFrame() const { return isMainFrame_; }

  // Asks the view's engine to load `url` here, after the navigation policy.
  void loadRequest(const std::string& url);
  void stopLoading();

  // The page shown in the frame: set when a load commits, so a page's scripts are
  // judged by the page they belong to, not by one still loading.
  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  // The address of a load that has not committed yet; empty when none.
  const std::string& provisionalUrl() const { return provisionalUrl_; }
  void setProvisionalUrl(std::string url) { provisionalUrl_ = std::move(url); }
  // The response of the committed page; nothing before a commit.
  const std::optional<UrlResponse>& response() const { return response_; }
  void setResponse(std::optional<UrlResponse> response) { response_ = std::move(response); }
  // The size of the document view; nothing when the frame shows none.
  const std::optional<DocumentSize>& documentSize() const { return documentSize_; }
  void setDocumentSize(std::optional<DocumentSize> size) { documentSize_ = size; }

  bool allowsScrolling() const { return allowsScrolling_; }
  void setAllowsScrolling(bool allows) { allowsScrolling_ = allows; }

  WindowScriptObject& windowScriptObject() { return windowScriptObject_; }

 private:
  WebView& view_;
  const std::string name_;
  const bool isMainFrame_;
  std::string url_;
  std::string provisionalUrl_;
  std::optional<UrlResponse> response_;
  std::optional<DocumentSize> documentSize_;
  bool allowsScrolling_ = true;
  WindowScriptObject windowScriptObject_;
};

}  // namespace platform::webkit
