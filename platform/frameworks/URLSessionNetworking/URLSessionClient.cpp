#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/netconfig/DefaultRouteWatcher.h"

namespace platform::urlsession {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The body read so far, cut at the limit when there is one.
struct BodySink {
  std::string body;
  std::optional<std::size_t> limit;
  bool cut = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* context) {
  auto& sink = *static_cast<BodySink*>(context);
  const size_t length = size * count;
  if (sink.limit && length > *sink.limit - sink.body.size()) {
    sink.body.append(data, *sink.limit - sink.body.size());
    sink.cut = true;
    return 0;  // ends the transfer; nothing more is read
  }
  sink.body.append(data, length);
  return length;
}

// Keeps the header lines of the last answer only (a redirect or a 100 answer starts anew).
size_t appendHeader(char* data, size_t size, size_t count, void* context) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers[std::string(trimmed(line.substr(0, colon)))] =
        std::string(trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

Error curlError(CURLcode code, const char* detail) {
  return Error{NetworkFetching::kNetworkingErrorDomain, static_cast<long>(code),
               detail[0] != '\0' ? detail : curl_easy_strerror(code)};
}

}  // namespace

URLSessionClient::URLSessionClient(std::chrono::milliseconds timeout, ConnectivityCheck connected,
                                   std::optional<std::size_t> maxBodyBytes)
    : timeout_(timeout), connected_(std::move(connected)), maxBodyBytes_(maxBodyBytes) {
  initializeCurlOnce();
}

bool URLSessionClient::machineHasDefaultRoute() {
  const auto hasDefaultRoute = netconfig::DefaultRouteWatcher::hasDefaultRoute();
  return !hasDefaultRoute.ok() || hasDefaultRoute.value();
}

Result<HttpResponse> URLSessionClient::offlineAware(Result<HttpResponse> result,
                                                    const ConnectivityCheck& connected) {
  if (result.ok() || !connected || connected()) return result;
  return Error{
      kUrlErrorDomain, kNotConnectedToInternet,
      "The Internet connection appears to be offline. [" + result.error().fullDescription() + "]"};
}

void URLSessionClient::fetch(const std::string& url,
                             const std::map<std::string, std::string>& headers,
                             std::shared_ptr<DispatchQueue> completionQueue,
                             NetworkFetching::Completion completion) {
  // The worker queue is kept alive by its own block and goes away once that block ends.
  auto worker = DispatchQueue::create("URLSessionClient.fetch");
  worker->async([worker, timeout = timeout_, connected = connected_, limit = maxBodyBytes_, url,
                 headers, queue = std::move(completionQueue),
                 completion = std::move(completion)]() mutable {
    auto result = offlineAware(perform(url, headers, std::nullopt, timeout, limit), connected);
    queue->async([result = std::move(result), completion = std::move(completion)]() mutable {
      completion(std::move(result));
    });
    worker.reset();
  });
}

void URLSessionClient::exchange(frameworks::qmx2core::ExchangeRequest request,
                                std::shared_ptr<DispatchQueue> completionQueue,
                                frameworks::qmx2core::NetworkExchanging::Completion completion) {
  auto worker = DispatchQueue::create("URLSessionClient.exchange");
  worker->async([worker, timeout = timeout_, connected = connected_, limit = maxBodyBytes_,
                 request = std::move(request), queue = std::move(completionQueue),
                 completion = std::move(completion)]() mutable {
    auto result = offlineAware(perform(request.url, request.headers, request.body, timeout, limit),
                               connected);
    Result<frameworks::qmx2core::ExchangeResponse> answer =
        result
            ? Result<frameworks::qmx2core::ExchangeResponse>(frameworks::qmx2core::ExchangeResponse{
                  result.value().statusCode, std::move(result.value().headers),
                  result.value().body.value_or(std::string())})
            : Result<frameworks::qmx2core::ExchangeResponse>(result.error());
    queue->async([answer = std::move(answer), completion = std::move(completion)]() mutable {
      completion(std::move(answer));
    });
    worker.reset();
  });
}

Result<HttpResponse> URLSessionClient::perform(const std::string& url,
                                               const std::map<std::string, std::string>& headers,
                                               const std::optional<std::string>& postBody,
                                               std::chrono::milliseconds timeout,
                                               std::optional<std::size_t> maxBodyBytes) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return curlError(CURLE_FAILED_INIT, "");
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
    if (extended == nullptr) return curlError(CURLE_OUT_OF_MEMORY, "");
    headerList.release();
    headerList.reset(extended);
  }

  BodySink sink{.body = {}, .limit = maxBodyBytes, .cut = false};
  HttpResponse response;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  if (postBody) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }

  const CURLcode code = curl_easy_perform(curl);
  // A body cut at the limit is an answer, not a failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.cut)) {
    return curlError(code, errorText);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.statusCode);
  if (!sink.body.empty()) response.body = std::move(sink.body);
  return response;
}

}  // namespace platform::urlsession
