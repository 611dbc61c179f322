/*
 * Carries out CurlWebEngine's loads. load() asks the view's navigation policy, cancels any load in
 * progress and posts fetch() to the engine's loading queue. fetch() asks the URL protocol that
 * claims the address or runs a blocking libcurl transfer, and its Outcome is posted back to the
 * main queue. There, deliver() reports it to the view unless the load was stopped or replaced
 * meanwhile. A Load is shared by both queues; only cancelled is written on one and read on the
 * other.
 */
#include "platform/webkit/CurlWebEngine.h"

#include <curl/curl.h>

#include <optional>
#include <variant>

#include "platform/webkit/UrlProtocol.h"
#include "platform/webkit/WebErrors.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {
namespace {

// A page that neither connects nor answers within this time fails as timed out.
constexpr long kConnectTimeoutSeconds = 60;
// A transfer slower than 1 byte/s for this long fails as timed out.
constexpr long kStallSeconds = 60;
// An eleventh redirect fails the transfer; that libcurl code is unlisted below and becomes
// kUrlErrorUnknown.
constexpr long kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Any code not listed, such as too many redirects, maps to kUrlErrorUnknown.
long urlErrorCode(CURLcode code) {
  switch (code) {
    // This is what a transfer aborted through the cancelled flag in the progress callback returns.
    case CURLE_ABORTED_BY_CALLBACK:
      return kUrlErrorCancelled;
    case CURLE_URL_MALFORMAT:
      return kUrlErrorBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kUrlErrorUnsupportedUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kUrlErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kUrlErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kUrlErrorTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return kUrlErrorSecureConnectionFailed;
    default:
      return kUrlErrorUnknown;
  }
}

}  // namespace

struct CurlWebEngine::Load {
  Load(WebFrame& frame, std::string url, std::shared_ptr<UrlProtocolRegistry> protocols)
      : frame(frame), url(std::move(url)), protocols(std::move(protocols)) {}

  WebFrame& frame;
  const std::string url;
  const std::shared_ptr<UrlProtocolRegistry> protocols;
  // Atomic because stopLoading sets it on the main queue while the progress callback reads it on
  // the loading queue.
  std::atomic<bool> cancelled{false};
  // Bytes of the body received so far; the loading queue only.
  std::size_t bodyBytes = 0;
};

struct CurlWebEngine::Outcome {
  std::variant<UrlResponse, Error> result;
  bool hasBody = false;
};

// Built with new because the constructor is private. It must be owned by a shared_ptr, since
// load() relies on weak_from_this.
std::shared_ptr<CurlWebEngine> CurlWebEngine::create(std::shared_ptr<DispatchQueue> mainQueue) {
  return std::shared_ptr<CurlWebEngine>(new CurlWebEngine(std::move(mainQueue)));
}

CurlWebEngine::CurlWebEngine(std::shared_ptr<DispatchQueue> mainQueue)
    : mainQueue_(std::move(mainQueue)),
      loadQueue_(DispatchQueue::create("webkit.load", mainQueue_->clock())) {}

void CurlWebEngine::load(WebFrame& frame, const std::string& url) {
  const auto view = view_.lock();
  // With no view, or a refused navigation, nothing is reported and any load in progress goes on.
  if (!view || !view->decidePolicyForNavigation(frame, url)) {
    return;
  }
  if (loading_) {
    // A new load replaces the one in progress, which ends as cancelled.
    stopLoading(loading_->frame);
  }
  auto load = std::make_shared<Load>(frame, url, view->urlProtocols());
  loading_ = load;
  view->reportProvisionalLoadStarted(frame, url);
  std::weak_ptr<CurlWebEngine> weakSelf = weak_from_this();
  // The engine is never held on the loading queue: its last reference dropped there
  // would end that queue on its own thread, which would then run on past the engine,
  // even past the process's exit.
  loadQueue_->async([weakSelf, load, weakMain = std::weak_ptr(mainQueue_)] {
    // Blocks this queue for the whole transfer, so loads on one engine run one after another.
    Outcome outcome = fetch(load);
    const auto mainQueue = weakMain.lock();
    // If the engine or the main queue is gone, the outcome is dropped unreported.
    if (weakSelf.expired() || !mainQueue) {
      return;
    }
    // The engine is locked only on the main queue, so its last reference is never dropped on the
    // loading queue.
    mainQueue->async([weakSelf, load, outcome = std::move(outcome)]() mutable {
      if (const auto engine = weakSelf.lock()) {
        engine->deliver(load, std::move(outcome));
      }
    });
  });
}

void CurlWebEngine::stopLoading(WebFrame& frame) {
  // Only the frame of the current load can stop it; a stop for any other frame does nothing.
  if (!loading_ || &loading_->frame != &frame) {
    return;
  }
  // Cleared before reporting, so a view that starts a new load from the failure callback finds
  // none in progress.
  const auto load = std::move(loading_);
  // A curl transfer notices this at its next progress callback; a protocol's startLoading is not
  // interrupted.
  load->cancelled = true;
  if (const auto view = view_.lock()) {
    view->reportProvisionalLoadFailed(frame, urlError(kUrlErrorCancelled, "cancelled", load->url));
  }
}

std::string CurlWebEngine::evaluateScript(WebFrame& /*frame*/, const std::string& /*script*/) {
  return {};
}

CurlWebEngine::Outcome CurlWebEngine::fetch(const std::shared_ptr<Load>& load) {
  // A protocol claiming the address wins over libcurl; of its body only whether it is empty is
  // kept.
  if (const auto protocol = load->protocols->protocolForUrl(load->url)) {
    auto answer = protocol->startLoading(load->url);
    if (auto* error = std::get_if<Error>(&answer)) {
      return {std::move(*error)};
    }
    auto& page = std::get<UrlProtocol::Answer>(answer);
    return {std::move(page.response), !page.body.empty()};
  }

  // The easy handle is cleaned up on every return below.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return {urlError(kUrlErrorUnknown, "curl_easy_init() failed", load->url)};
  }
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, load->url.c_str());
  // Both the first request and every redirect are limited to http and https; any other scheme
  // fails as unsupported and is reported as kUrlErrorUnsupportedUrl.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Transfers run off the main thread, where libcurl must not rely on signals for its timeouts.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Below 1 byte/s for kStallSeconds, libcurl times out, which maps to kUrlErrorTimedOut.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // The page is not rendered, so its body is only counted and dropped.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, load.get());
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* data) -> size_t {
        static_cast<Load*>(data)->bodyBytes += size * count;
        return size * count;
      });
  // Without this, libcurl never calls the transfer-info callback and cancellation would have no
  // effect.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, load.get());
  curl_easy_setopt(
      handle, CURLOPT_XFERINFOFUNCTION,
      +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<Load*>(data)->cancelled.load() ? 1 : 0;
      });
  const CURLcode code = curl_easy_perform(handle);
  // HTTP error statuses such as 404 are not libcurl errors here, so they come back as responses
  // with that status.
  if (code != CURLE_OK) {
    return {urlError(urlErrorCode(code), curl_easy_strerror(code), load->url)};
  }
  long status = 0;
  // -1 is what libcurl gives when no length was announced; it becomes kUnknownLength. contentType
  // belongs to the handle and is copied into the response before the handle is freed.
  curl_off_t length = -1;
  char* contentType = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
  // The response carries the requested URL, not the one reached after redirects.
  return {UrlResponse{load->url, status, length < 0 ? UrlResponse::kUnknownLength : length,
                      contentType ? contentType : ""},
          load->bodyBytes > 0};
}

void CurlWebEngine::deliver(const std::shared_ptr<Load>& load, Outcome outcome) {
  // A stopped or replaced load was already reported as cancelled.
  if (loading_ != load) {
    return;
  }
  // Cleared before any report, so the view's callbacks see no load in progress and may start
  // another.
  loading_.reset();
  const auto view = view_.lock();
  if (!view) {
    return;
  }
  if (auto* error = std::get_if<Error>(&outcome.result)) {
    view->reportProvisionalLoadFailed(load->frame, *error);
    return;
  }
  view->reportLoadCommitted(load->frame, std::move(std::get<UrlResponse>(outcome.result)));
  if (outcome.hasBody) {
    // Only a page that came with a body is given a document size; this happens between the commit
    // and the finish.
    load->frame.setDocumentSize(kDocumentSize);
  }
  view->reportLoadFinished(load->frame);
}

}  // namespace platform::webkit
