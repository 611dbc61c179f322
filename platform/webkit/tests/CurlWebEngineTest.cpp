/*
 * Tests the curl engine end to end, on a main queue run by hand. Loads go through a private
 * registry holding `LocalPages`, or through a loopback HTTP server. `Recorder` turns each delegate
 * report into a line of text, so each test compares the whole sequence of events.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/webkit/CurlWebEngine.h"
#include "platform/webkit/UrlProtocol.h"
#include "platform/webkit/UrlProtocolRegistry.h"
#include "platform/webkit/WebErrors.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/testing/LoopbackPageServer.h"

namespace platform::webkit {
namespace {

// Takes only URLs under one https prefix. Those ending in /missing fail with a 404 error of their
// own domain; all others answer status 200 with the 5-byte body "hello" and a declared length of
// 5.
class LocalPages final : public UrlProtocol {
 public:
  bool canInitWithRequest(const std::string& url) const override {
    return url.starts_with("https://local.test/");
  }
  Result startLoading(const std::string& url) override {
    if (url.ends_with("/missing")) {
      return Error{"PyrelLocalProxy", 404, "Local file not found"};
    }
    return Answer{UrlResponse{url, 200, 5, "text/html"}, "hello"};
  }
};

class Recorder final : public WebFrameLoadDelegate {
 public:
  void didStartProvisionalLoadForFrame(WebView&, WebFrame& frame) override {
    events.push_back("start " + frame.provisionalUrl());
  }
  void didFinishLoadForFrame(WebView&, WebFrame& frame) override {
    const auto& response = *frame.response();
    events.push_back("finish " + frame.url() + " " + std::to_string(*response.statusCode) + " " +
                     std::to_string(response.expectedContentLength));
    // Captured at finish, so the test can check the size after the queue is drained.
    documentSize = frame.documentSize();
  }
  void didFailProvisionalLoadWithError(WebView&, const Error& error, WebFrame&) override {
    events.push_back("fail " + error.domain + " " + std::to_string(error.code));
  }
  std::vector<std::string> events;
  std::optional<WebFrame::DocumentSize> documentSize;
};

class CurlWebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view uses `registry_`, not the process's shared registry, so `LocalPages` is seen only
    // by this fixture's view.
    registry_->registerProtocol(pages_);
    view_->setFrameLoadDelegate(recorder_);
  }
  // Runs the main queue until the load in progress has been reported.
  void settle() {
    // Each drain runs the reports queued so far; the loop ends once the engine has no load in
    // progress.
    while (view_->isLoading()) {
      mainQueue_->drain();
    }
  }

  // A driven queue runs only when drained, so reports arrive only inside `settle`.
  std::shared_ptr<DispatchQueue> mainQueue_ = DispatchQueue::createDriven("main");
  std::shared_ptr<UrlProtocolRegistry> registry_ = std::make_shared<UrlProtocolRegistry>();
  std::shared_ptr<LocalPages> pages_ = std::make_shared<LocalPages>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Members initialize in declaration order, so the queue and registry exist before the view is
  // created with them.
  std::shared_ptr<WebView> view_ = WebView::create(CurlWebEngine::create(mainQueue_), registry_);
};

TEST_F(CurlWebEngineTest, ReportsAProtocolAnswerWithStatusAndLength) {
  view_->mainFrame().loadRequest("https://local.test/page");
  settle();
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start https://local.test/page",
                                                         "finish https://local.test/page 200 5"}));
}

TEST_F(CurlWebEngineTest, ProtocolErrorsAndOtherSchemesFailTheLoad) {
  view_->mainFrame().loadRequest("https://local.test/missing");
  settle();
  // No registered protocol takes this scheme. The expected result is a provisional failure with
  // the unsupported-URL code.
  view_->mainFrame().loadRequest("file:///etc/passwd");
  settle();
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{
                "start https://local.test/missing", "fail PyrelLocalProxy 404",
                "start file:///etc/passwd",
                "fail NSURLErrorDomain " + std::to_string(kUrlErrorUnsupportedUrl)}));
}

TEST_F(CurlWebEngineTest, APageWithABodyHasADocumentAndAnEmptyOneNone) {
  testing::LoopbackPageServer server;
  const struct {
    const char* name;
    int status;
    std::string body;
    bool chunked;
    bool hasDocument;
  } cases[] = {
      {"announced length", 200, "<p>offer</p>", false, true},
      {"chunked", 200, "<p>offer</p>", true, true},
      {"empty", 200, "", false, false},
      {"empty and chunked", 200, "", true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.answer(test.status, test.body, test.chunked);
    // Cleared for each case, so a size left from the previous case cannot pass the check.
    recorder_->documentSize.reset();
    view_->mainFrame().loadRequest(server.url("/page"));
    settle();
    // Stops this case when the load did not finish, printing the last event.
    ASSERT_TRUE(recorder_->events.back().starts_with("finish ")) << recorder_->events.back();
    // A document is expected only for a non-empty body, whether its length was announced or
    // chunked.
    ASSERT_EQ(recorder_->documentSize.has_value(), test.hasDocument);
    if (test.hasDocument) {
      EXPECT_EQ(recorder_->documentSize->width, CurlWebEngine::kDocumentSize.width);
      EXPECT_EQ(recorder_->documentSize->height, CurlWebEngine::kDocumentSize.height);
    }
  }
  // A local resource's body counts the same way.
  view_->mainFrame().loadRequest("https://local.test/page");
  settle();
  EXPECT_TRUE(recorder_->documentSize.has_value());
}

TEST_F(CurlWebEngineTest, StoppingEndsTheLoadAsCancelledOnce) {
  view_->mainFrame().loadRequest("https://local.test/page");
  // The stop comes before any drain, so the cancellation must take effect at once and `isLoading`
  // must already be false.
  view_->mainFrame().stopLoading();
  EXPECT_FALSE(view_->isLoading());
  // Loads are fetched one after the other, so once the next one is reported the stopped
  // one's late answer has come and gone.
  view_->mainFrame().loadRequest("https://local.test/next");
  settle();
  // Exactly one cancelled failure and no finish for /page, followed by the normal start and finish
  // of /next.
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{"start https://local.test/page",
                                      "fail NSURLErrorDomain " + std::to_string(kUrlErrorCancelled),
                                      "start https://local.test/next",
                                      "finish https://local.test/next 200 5"}));
}

}  // namespace
}  // namespace platform::webkit
