#include "quillet/network/PayloadSession.h"

#include <curl/curl.h>

#include <mutex>

namespace quillet::network {
namespace {

// What the platform's URL loading calls a cancelled request.
constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
constexpr long kCancelledCode = -999;
// How long the session's thread sleeps in one wait when nothing happens.
constexpr int kPollMilliseconds = 1000;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

platform::Error transferError(CURLcode code) {
  return platform::Error{kUrlErrorDomain, static_cast<long>(code), curl_easy_strerror(code)};
}

}  // namespace

struct PayloadSession::Multi {
  struct Deleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  std::unique_ptr<CURLM, Deleter> handle{curl_multi_init()};
  // Declared after `handle`, so they leave the multi handle before it is cleaned up.
  std::vector<std::unique_ptr<CURL, EasyDeleter>> easies;
  std::vector<bool> active;
};

platform::Error PayloadSession::cancelledError() {
  return platform::Error{kUrlErrorDomain, kCancelledCode, "cancelled"};
}

PayloadSession::PayloadSession(std::vector<std::string> urls, std::chrono::seconds requestTimeout,
                               ConnectionEnd connectionEnd)
    : urls_(std::move(urls)),
      requestTimeout_(requestTimeout),
      connectionEnd_(std::move(connectionEnd)) {
  initializeCurlOnce();
  multi_ = std::make_unique<Multi>();
}

PayloadSession::~PayloadSession() {
  invalidateAndCancel();
  if (thread_.joinable()) thread_.join();
  for (std::size_t i = 0; i < multi_->easies.size(); ++i) {
    if (multi_->active[i]) curl_multi_remove_handle(multi_->handle.get(), multi_->easies[i].get());
  }
}

void PayloadSession::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void PayloadSession::invalidateAndCancel() {
  cancelled_ = true;
  curl_multi_wakeup(multi_->handle.get());
}

std::size_t PayloadSession::countBody(char* /*data*/, std::size_t size, std::size_t count,
                                      void* session) {
  static_cast<PayloadSession*>(session)->receivedBytes_ += static_cast<std::int64_t>(size * count);
  return size * count;
}

void PayloadSession::run() {
  CURLM* multi = multi_->handle.get();
  const long timeout = static_cast<long>(requestTimeout_.count());
  for (std::size_t i = 0; i < urls_.size(); ++i) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, urls_[i].c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // The request time-out is an idle limit: a slow but living transfer goes on.
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &PayloadSession::countBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
    multi_->easies.push_back(std::move(easy));
    multi_->active.push_back(false);
  }
  // Added even when already cancelled, so that every connection reports its end below.
  std::size_t running = 0;
  for (std::size_t i = 0; i < multi_->easies.size(); ++i) {
    curl_multi_add_handle(multi, multi_->easies[i].get());
    multi_->active[i] = true;
    ++running;
  }
  while (running > 0 && !cancelled_) {
    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      void* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      const auto index = reinterpret_cast<std::size_t>(privateData);
      curl_multi_remove_handle(multi, easy);
      multi_->active[index] = false;
      const platform::OptionalError error =
          code == CURLE_OK ? platform::OptionalError() : transferError(code);
      const bool restart = connectionEnd_(index, error);
      if (restart && !cancelled_) {
        curl_multi_add_handle(multi, easy);
        multi_->active[index] = true;
        continue;
      }
      // A restart answered just as the session was cancelled cannot happen: the
      // connection ends here after all, and says so.
      if (restart) connectionEnd_(index, cancelledError());
      --running;
    }
    if (running > 0 && !cancelled_) {
      curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
  }
  for (std::size_t i = 0; i < multi_->easies.size(); ++i) {
    if (!multi_->active[i]) continue;
    curl_multi_remove_handle(multi, multi_->easies[i].get());
    multi_->active[i] = false;
    connectionEnd_(i, cancelledError());
  }
}

}  // namespace quillet::network
