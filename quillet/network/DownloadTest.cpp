/*
 * Measures download throughput from one location. main() builds one payload URL per connection,
 * starts a PayloadSession and a repeating progress timer, then blocks on a condition lock that
 * counts running connections. The timer turns received bytes into sorted per-interval rates,
 * reports their trimmed mean and cancels the test once the duration has passed. connectionEnded
 * lowers the count as connections stop, and when it reaches zero main() closes the test.
 */
#include "quillet/network/DownloadTest.h"

#include <curl/curl.h>

#include <algorithm>
#include <numeric>

namespace quillet::network {
namespace {

using Seconds = std::chrono::duration<double>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::shared_ptr<platform::DispatchQueue> timerQueueOf(const DownloadTest::Settings& settings) {
  return settings.timerQueue ? settings.timerQueue : platform::DispatchQueue::main();
}

}  // namespace

const std::vector<std::string>& DownloadTest::payloadNames() {
  static const std::vector<std::string> names{"10MB",  "5MB",   "2MB",  "1MB",
                                              "500KB", "250KB", "100KB"};
  return names;
}

std::optional<std::string> DownloadTest::payloadUrl(const std::string& host, std::uint16_t port,
                                                    const std::string& name) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Hosts with a colon are taken as IPv6 literals, which need brackets in a URL host.
  const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string path = "/payload" + name + ".bin";
  const std::string portText = std::to_string(port);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  // curl owns the text, so it is freed with curl_free after being copied into the returned string.
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(owned.get());
}

double DownloadTest::trimmedMean(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0;
  // Positions ⌊0.3n⌋ through ⌊0.9n⌋ drop the slowest 30% and the fastest samples; n = 10 keeps
  // positions 3..9 (seven samples), and n = 1 keeps its only one.
  const std::size_t lo = 30 * n / 100;
  const std::size_t hi = std::min(90 * n / 100, n - 1);
  const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(hi) + 1;
  return std::accumulate(first, last, 0.0) / static_cast<double>(hi - lo + 1);
}

DownloadTest::DownloadTest(std::shared_ptr<const HLCLocation> location, std::int64_t index,
                           Settings settings, std::shared_ptr<platform::Logger> logger,
                           SpeedTestReport result)
    : location_(std::move(location)),
      index_(index),
      settings_(std::move(settings)),
      clock_(timerQueueOf(settings_)->clock()),
      logger_(std::move(logger)),
      result_(std::move(result)),
      lock_(std::make_shared<platform::ConditionLock>(settings_.connections)) {}

void DownloadTest::report(double progress, double measurement) const {
  result_(SpeedTestResult{location_, index_, SpeedTestType::download, progress, measurement});
}

std::shared_ptr<PayloadSession> DownloadTest::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void DownloadTest::stopSession() {
  if (const auto session = currentSession()) session->invalidateAndCancel();
}

void DownloadTest::main() {
  if (cancelled_) {
    logger_->error("Speed test " + location_->fqdn + " cancelled");
    report(1, 0);
    progress_ = 1;
    return;
  }
  std::vector<std::string> urls;
  const auto& names = payloadNames();
  // Only seven payloads exist, so more connections yield fewer URLs than connections and the check
  // below refuses the test; it does the same for zero connections or a URL that fails to build.
  const auto connections = std::clamp<std::size_t>(settings_.connections, 0, names.size());
  for (std::size_t i = 0; i < connections; ++i) {
    if (auto url = payloadUrl(location_->fqdn, settings_.port, names[i])) {
      urls.push_back(std::move(*url));
    }
  }
  if (urls.empty() || urls.size() != static_cast<std::size_t>(settings_.connections)) {
    logger_->error("Speed test " + location_->fqdn + " has no payload address");
    report(1, 0);
    progress_ = 1;
    return;
  }

  // The dates come first, so that the timer's first sample never reads unset ones.
  startDate_ = clock_->now();
  lastProgressDate_ = startDate_;
  const std::weak_ptr<DownloadTest> weakSelf = weak_from_this();
  // The callback holds only a weak pointer, so once the test is gone the session gets false, the
  // same answer as after a counted end.
  auto session = std::make_shared<PayloadSession>(
      std::move(urls), settings_.requestTimeout,
      [weakSelf](std::size_t, const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        return self && self->connectionEnded(error);
      });
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    timer_ = platform::Timer::scheduled(
        settings_.progressInterval, true,
        [weakSelf](platform::Timer& timer) {
          if (const auto self = weakSelf.lock()) self->reportProgress(timer);
        },
        timerQueueOf(settings_));
  }
  session->start();
  // Catches a cancel() that came after the check above but before session_ existed to be stopped.
  if (cancelled_) session->invalidateAndCancel();

  // Waits until connectionEnded has lowered the count from settings_.connections to zero.
  lock_->lockWhenCondition(0);
  lock_->unlock();
  // Progress below 1 means the test ended early through an error or a cancel, so the closing
  // result is sent here; a completed duration has already sent it.
  if (progress_ < 1) {
    report(1, 0);
    progress_ = 1;
  }
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
    session_.reset();
  }
  if (timer) timer->invalidate();
  session.reset();  // waits for the session's thread
}

void DownloadTest::cancel() {
  cancelled_ = true;
  stopSession();
}

bool DownloadTest::connectionEnded(const platform::OptionalError& error) {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = timer_;
  }
  const bool timerValid = timer && timer->isValid();
  // A clean end while the timer runs and the test is not cancelled answers true and leaves the
  // count alone.
  if (!error && timerValid && !cancelled_) return true;
  // Only the first error logs and stops the test, because it invalidates the timer and later
  // failures then skip this block.
  if (timerValid && error && progress_ < 1) {
    timer->invalidate();
    stopSession();
    logger_->error("Speed test download failed: " + error->description);
  }
  lock_->lock();
  lock_->unlockWithCondition(lock_->condition() - 1);
  return false;
}

void DownloadTest::reportProgress(platform::Timer& timer) {
  const auto session = currentSession();
  if (!session) return;
  const std::int64_t received = session->receivedBytes();
  const auto now = clock_->now();
  const double elapsed = Seconds(now - lastProgressDate_).count();
  if (elapsed > 0) {
    // Bytes per second over the last interval: 3,000,000 received against 1,000,000 before, over
    // 0.5 s, gives 4,000,000. The samples are kept sorted for trimmedMean, and zero elapsed time
    // adds no sample.
    downloadRates_.push_back(static_cast<double>(received - lastReceivedBytes_) / elapsed);
    std::sort(downloadRates_.begin(), downloadRates_.end());
  }
  lastProgressDate_ = now;
  lastReceivedBytes_ = received;
  // 5 s into a 10 s duration gives 0.5.
  const double progress = Seconds(now - startDate_) / Seconds(settings_.duration);
  progress_ = progress;
  report(progress, trimmedMean(downloadRates_));
  // cancel() tears down the session and its connections end with false. main() then returns
  // without a second closing result, since progress_ is already at least 1.
  if (progress >= 1) {
    timer.invalidate();
    cancel();
  }
}

}  // namespace quillet::network
