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

std::shared_ptr<PayloadSession::Multi> PayloadSession::makeMulti() {
  initializeCurlOnce();
  return std::make_shared<Multi>();
}

platform::Error PayloadSession::cancelledError() {
  return platform::Error{kUrlErrorDomain, kCancelledCode, "cancelled"};
}

PayloadSession::PayloadSession(std::vector<std::string> urls, std::chrono::seconds requestTimeout,
                               ConnectionEnd connectionEnd)
    : urls_(std::move(urls)),
      requestTimeout_(requestTimeout),
      connectionEnd_(std::make_shared<const ConnectionEnd>(std::move(connectionEnd))),
      multi_(makeMulti()) {}

PayloadSession::~PayloadSession() {
  invalidateAndCancel();
  // Every connection has left the multi handle once the thread is done with it.
  thread_.join();
}

void PayloadSession::start() {
  if (thread_.joinable()) return;
  thread_ = platform::OwnedThread([this, multi = multi_, connectionEnd = connectionEnd_](
                                      const platform::OwnedThread::Owner& owner) {
    run(owner, *multi, *connectionEnd);
    endRemaining(*multi, *connectionEnd);
  });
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

void PayloadSession::run(const platform::OwnedThread::Owner& owner, Multi& transfers,
                         const ConnectionEnd& connectionEnd) {
  CURLM* multi = transfers.handle.get();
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
    transfers.easies.push_back(std::move(easy));
    transfers.active.push_back(false);
  }
  // Added even when already cancelled, so that every connection reports its end below.
  std::size_t running = 0;
  for (std::size_t i = 0; i < transfers.easies.size(); ++i) {
    curl_multi_add_handle(multi, transfers.easies[i].get());
    transfers.active[i] = true;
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
      transfers.active[index] = false;
      const platform::OptionalError error =
          code == CURLE_OK ? platform::OptionalError() : transferError(code);
      const bool restart = connectionEnd(index, error);
      // A call that dropped the session leaves nothing of it to look at.
      const bool gone = owner.gone();
      if (restart && !gone && !cancelled_) {
        curl_multi_add_handle(multi, easy);
        transfers.active[index] = true;
        continue;
      }
      // A restart answered just as the session was cancelled (or dropped) cannot happen:
      // the connection ends here after all, and says so.
      if (restart) connectionEnd(index, cancelledError());
      if (gone || owner.gone()) return;
      --running;
    }
    if (running > 0 && !cancelled_) {
      curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
  }
}

void PayloadSession::endRemaining(Multi& multi, const ConnectionEnd& connectionEnd) {
  for (std::size_t i = 0; i < multi.easies.size(); ++i) {
    if (!multi.active[i]) continue;
    curl_multi_remove_handle(multi.handle.get(), multi.easies[i].get());
    multi.active[i] = false;
    connectionEnd(i, cancelledError());
  }
}

}  // namespace quillet::network
