#include "platform/frameworks/Herrik2/HttpManager.h"

#include <curl/curl.h>

#include <chrono>
#include <utility>

#include "platform/runtime/JsonValue.h"

namespace platform::herrik2 {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

Clock::Duration seconds(double value) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

double ttlOf(std::string_view body) {
  const auto document = propertyValueFromJson(body);
  if (!document || !document->asDictionary()) return HttpManager::kDefaultTtlSeconds;
  const auto ttl = document->asDictionary()->find("ttl");
  if (ttl == document->asDictionary()->end() || !ttl->second.asReal() ||
      *ttl->second.asReal() < 0) {
    return HttpManager::kDefaultTtlSeconds;
  }
  return *ttl->second.asReal();
}

}  // namespace

std::shared_ptr<HttpManager> HttpManager::create(
    Configuration configuration, std::shared_ptr<urlsession::NetworkFetching> networker,
    std::shared_ptr<Persisting> persisting, std::shared_ptr<Logger> logger,
    std::shared_ptr<DispatchQueue> queue, NotificationCenter& center) {
  return std::shared_ptr<HttpManager>(new HttpManager(std::move(configuration),
                                                      std::move(networker), std::move(persisting),
                                                      std::move(logger), std::move(queue), center));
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
  if (const auto stored = persisting_->storedData()) {
    const std::string text(stored->begin(), stored->end());
    if (auto properties = Properties::fromJson(text)) {
      properties_ = std::make_shared<const Properties>(std::move(*properties));
    }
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
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, configuration.address().c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  for (const auto& [name, value] : configuration.description().fields()) {
    const std::string pair = name + "=" + value;
    if (curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(),
                     CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
}

void HttpManager::downloadPropertiesIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    if (downloading_ || (nextDownload_ && now() < *nextDownload_)) return;
    downloading_ = true;
  }
  const auto address = requestAddress(configuration_);
  if (!address) {
    logger_->error("Remote configuration address is not valid");
    std::lock_guard lock(mutex_);
    downloading_ = false;
    nextDownload_ = now() + seconds(kRetrySeconds);
    return;
  }
  networker_->fetch(*address, {{"Accept", "application/json"}}, queue_,
                    [weak = weak_from_this()](Result<urlsession::HttpResponse> result) {
                      if (const auto self = weak.lock()) self->downloaded(std::move(result));
                    });
}

void HttpManager::downloaded(Result<urlsession::HttpResponse> result) {
  std::optional<Properties> properties;
  std::string body;
  if (result && result.value().statusCode == 200 && result.value().body) {
    body = *result.value().body;
    properties = Properties::fromJson(body);
  }
  if (!properties) {
    logger_->error(result ? "Remote configuration download failed with status " +
                                std::to_string(result.value().statusCode)
                          : "Remote configuration download failed: " +
                                result.error().fullDescription());
    std::lock_guard lock(mutex_);
    downloading_ = false;
    nextDownload_ = now() + seconds(kRetrySeconds);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    downloading_ = false;
    properties_ = std::make_shared<const Properties>(std::move(*properties));
    nextDownload_ = now() + seconds(ttlOf(body));
  }
  persisting_->setStoredData(PropertyValue::Data(body.begin(), body.end()));
  center_.post(
      Notification{kPropertiesUpdatedNotification, {{kObjectKey, PropertyValue(kManagerObject)}}});
}

}  // namespace platform::herrik2
