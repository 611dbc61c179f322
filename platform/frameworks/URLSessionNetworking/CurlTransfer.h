#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/Result.h"

namespace platform::urlsession {

// One HTTP request as a libcurl easy handle, ready to run on a multi handle: a POST of
// the body when there is one, else a GET. Redirects are not followed and the connection
// is closed after the answer, so a request holds one connection for its life. Lives
// where it was made: curl keeps pointers into it.
class CurlTransfer {
 public:
  struct Request {
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> postBody;
  };

  // With `maxBodyBytes`, a longer body is cut there and the answer carries those first
  // bytes.
  static Result<std::unique_ptr<CurlTransfer>> create(Request request,
                                                      std::optional<std::size_t> maxBodyBytes);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return handle_.get(); }
  // "host:port" of the address, lower case: whom the request holds a connection to.
  const std::string& host() const { return host_; }
  // What the request came to, once curl ended it with `code`.
  Result<HttpResponse> result(CURLcode code);

 private:
  // The body read so far, cut at the limit when there is one.
  struct BodySink {
    std::string body;
    std::optional<std::size_t> limit;
    bool cut = false;
  };

  struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  CurlTransfer(Request request, std::optional<std::size_t> maxBodyBytes);
  static std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* context);
  static std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* context);

  const Request request_;
  const std::string host_;
  std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<curl_slist, SlistDeleter> headerList_;
  BodySink sink_;
  HttpResponse response_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace platform::urlsession
