/*
 * Implements the self-scheduling HTTP manager. restore() takes the properties and the due time
 * from the stored copy, then create() schedules the first run. Each run of
 * downloadPropertiesIfNeeded fetches the address with the description as its query. downloaded()
 * then either keeps the old properties and retries in an hour, or installs the new ones, stores
 * the body with a time line in front, schedules the next run from the document's ttl and posts.
 * mutex_ guards properties_, nextDownload_ and downloading_; fetching, persisting and posting all
 * happen outside the lock.
 */
#include "platform/frameworks/Herrik2/HttpManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/runtime/JsonValue.h"

namespace platform::herrik2 {
namespace {

// These deleters let unique_ptr release curl's URL handle and the text curl allocates, using the
// matching curl functions.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The longest a downloaded document may ask to be kept: a larger "ttl" would overflow the
// clock's arithmetic and stop the downloads for good.
constexpr double kMaxTtlSeconds = 30 * 86400.0;

// Converts fractional seconds to the clock's duration, truncating toward zero at the clock's tick.
Clock::Duration seconds(double value) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

// Falls back to 12 hours when the body is not a JSON object or its "ttl" is missing, not a number,
// not finite or negative. Otherwise the ttl is clamped: 60 becomes 300, 1e300 becomes 2592000 (30
// days), and 301 stays 301.
double ttlOf(std::string_view body) {
  const auto document = propertyValueFromJson(body);
  if (!document || !document->asDictionary()) return HttpManager::kDefaultTtlSeconds;
  const auto ttl = document->asDictionary()->find("ttl");
  if (ttl == document->asDictionary()->end() || !ttl->second.asReal() ||
      !std::isfinite(*ttl->second.asReal()) || *ttl->second.asReal() < 0) {
    return HttpManager::kDefaultTtlSeconds;
  }
  return std::clamp(*ttl->second.asReal(), HttpManager::kMinTtlSeconds, kMaxTtlSeconds);
}

constexpr std::int64_t kLatestSavedSeconds = std::int64_t{1} << 32;

// Truncates to whole seconds, the same form that restore() parses back, so a restored due time can
// fall up to a second earlier than the one set at download.
std::int64_t wholeSeconds(Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<HttpManager> HttpManager::create(
    Configuration configuration, std::shared_ptr<urlsession::NetworkFetching> networker,
    std::shared_ptr<Persisting> persisting, std::shared_ptr<Logger> logger,
    std::shared_ptr<DispatchQueue> queue, NotificationCenter& center) {
  // The constructor is private, so the object is created with new instead of make_shared.
  std::shared_ptr<HttpManager> manager(
      new HttpManager(std::move(configuration), std::move(networker), std::move(persisting),
                      std::move(logger), std::move(queue), center));
  // The schedule is set up here and not in the constructor, because weak_from_this() is empty
  // until a shared_ptr owns the object, and the queued download would then never run.
  manager->scheduleNextDownload();
  return manager;
}

HttpManager::HttpManager(Configuration configuration,
                         std::shared_ptr<urlsession::NetworkFetching> networker,
                         std::shared_ptr<Persisting> persisting, std::shared_ptr<Logger> logger,
                         std::shared_ptr<DispatchQueue> queue, NotificationCenter& center)
    : configuration_(std::move(configuration)),
      networker_(std::move(networker)),
      persisting_(std::move(persisting)),
      logger_(std::move(logger)),
      queue_(std::move(queue)),
      center_(center) {
  // Runs before anything is scheduled, so properties() and nextDownload() already reflect the
  // stored copy when create() returns.
  restore();
}

void HttpManager::restore() {
  const auto stored = persisting_->storedData();
  if (!stored) return;
  const std::string text(stored->begin(), stored->end());
  std::string_view document = text;
  std::optional<Clock::WallTime> savedAt;
  // A stored copy without the prefix is parsed whole as the document and gets no due time.
  if (document.starts_with(kStoredPrefix)) {
    const auto lineEnd = document.find('\n');
    // A copy with the prefix but no line feed is discarded entirely.
    if (lineEnd == std::string_view::npos) return;
    const char* first = document.data() + kStoredPrefix.size();
    const char* last = document.data() + lineEnd;
    std::int64_t saved = 0;
    // The number must fill everything between the prefix and the line feed; text such as "x" or
    // "12x" rejects the whole copy.
    const auto [end, error] = std::from_chars(first, last, saved);
    // Beyond 2^32 s the clock's nanoseconds would overflow: the copy is damaged.
    if (error != std::errc() || end != last || saved < 0 || saved > kLatestSavedSeconds) return;
    savedAt = Clock::WallTime(std::chrono::seconds(saved));
    document.remove_prefix(lineEnd + 1);
  }
  // A document that does not parse discards even a valid time, which leaves the manager with no
  // properties and a download due at once.
  auto properties = Properties::fromJson(document);
  if (!properties) return;
  std::lock_guard lock(mutex_);
  properties_ = std::make_shared<const Properties>(std::move(*properties));
  // A copy without its download time is due at once; one from the future (the clock was
  // set back) counts as downloaded now.
  if (savedAt) nextDownload_ = std::min(*savedAt, now()) + seconds(ttlOf(document));
}

void HttpManager::scheduleNextDownload() {
  std::optional<Clock::WallTime> due;
  {
    std::lock_guard lock(mutex_);
    due = nextDownload_;
  }
  // The task holds only a weak pointer, so queued work neither keeps the manager alive nor runs
  // after the manager is destroyed.
  auto download = [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->downloadPropertiesIfNeeded();
  };
  // No due time, meaning nothing was stored or the copy had no date, or a time already passed,
  // runs the download on the next turn of the queue.
  if (!due || *due <= now()) {
    queue_->async(std::move(download));
  } else {
    queue_->after(*due - now(), std::move(download));
  }
}

std::shared_ptr<const Properties> HttpManager::properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

std::optional<Clock::WallTime> HttpManager::nextDownload() const {
  std::lock_guard lock(mutex_);
  return nextDownload_;
}

std::optional<std::string> HttpManager::requestAddress(const Configuration& configuration) {
  // A null handle from curl_url() is treated like a failure to set the address.
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, configuration.address().c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  for (const auto& [name, value] : configuration.description().fields()) {
    const std::string pair = name + "=" + value;
    // Each pair is appended in the order given by fields(), and CURLU_URLENCODE encodes it; for
    // example, the uuid "a b&c" appears as uuid=a+b%26c.
    if (curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(),
                     CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  // The copy into std::string is made before owned releases curl's buffer.
  const std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
}

void HttpManager::downloadPropertiesIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    // The check and the flag are set under one lock, so calls that overlap start at most one
    // download.
    if (downloading_ || (nextDownload_ && now() < *nextDownload_)) return;
    downloading_ = true;
  }
  const auto address = requestAddress(configuration_);
  if (!address) {
    logger_->error("Remote configuration address is not valid");
    {
      std::lock_guard lock(mutex_);
      downloading_ = false;
      // An address that cannot be built is retried an hour later, like a failed download.
      // downloading_ is cleared first so that the later run can start.
      nextDownload_ = now() + seconds(kRetrySeconds);
    }
    scheduleNextDownload();
    return;
  }
  // The completion runs on queue_ and reaches the manager only through a weak pointer.
  networker_->fetch(*address, {{"Accept", "application/json"}}, queue_,
                    [weak = weak_from_this()](Result<urlsession::HttpResponse> result) {
                      if (const auto self = weak.lock()) self->downloaded(std::move(result));
                    });
}

void HttpManager::downloaded(Result<urlsession::HttpResponse> result) {
  std::optional<Properties> properties;
  std::string body;
  // Success requires a transport result, status 200, a body, and a document that parses.
  if (result && result.value().statusCode == 200 && result.value().body) {
    body = *result.value().body;
    properties = Properties::fromJson(body);
  }
  if (!properties) {
    // A 200 response whose body does not parse is logged as failed with status 200. A failure
    // leaves properties_ and the stored copy untouched.
    logger_->error(result ? "Remote configuration download failed with status " +
                                std::to_string(result.value().statusCode)
                          : "Remote configuration download failed: " +
                                result.error().fullDescription());
    {
      std::lock_guard lock(mutex_);
      downloading_ = false;
      nextDownload_ = now() + seconds(kRetrySeconds);
    }
    scheduleNextDownload();
    return;
  }
  // One reading of the clock feeds both the due time and the stored time stamp, so a later
  // restore() arrives at the same due time.
  const auto downloadedAt = now();
  {
    std::lock_guard lock(mutex_);
    downloading_ = false;
    properties_ = std::make_shared<const Properties>(std::move(*properties));
    // The ttl is read again from the raw body because Properties does not keep it.
    nextDownload_ = downloadedAt + seconds(ttlOf(body));
  }
  const std::string stored =
      std::string(kStoredPrefix) + std::to_string(wholeSeconds(downloadedAt)) + "\n" + body;
  // The body is stored exactly as downloaded, with only the time line in front.
  persisting_->setStoredData(PropertyValue::Data(stored.begin(), stored.end()));
  scheduleNextDownload();
  // The post comes after the lock is released and after the state is updated, so an observer that
  // calls properties() sees the new document.
  center_.post(
      Notification{kPropertiesUpdatedNotification, {{kObjectKey, PropertyValue(kManagerObject)}}});
}

}  // namespace platform::herrik2
