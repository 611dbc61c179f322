#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/frameworks/Herrik2/Configuration.h"
#include "platform/frameworks/Herrik2/Manager.h"
#include "platform/frameworks/Herrik2/Persisting.h"
#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform::herrik2 {

// Downloads the configuration document from the configuration's address with the
// description as query, keeps the last good one through its persisting object and posts
// on `queue` after each update. The document's "ttl" (seconds, at least 300) says when the
// next download is due, 12 hours without one; after a failed download the next try is due in an
// hour.
//
// The manager keeps itself current: from its creation on it downloads on `queue` whenever
// a download falls due, at once when it has no stored copy (or one whose age it cannot
// tell), so a first configuration arrives without anyone asking for it.
class HttpManager final : public Manager, public std::enable_shared_from_this<HttpManager> {
 public:
  static constexpr double kDefaultTtlSeconds = 43200;
  static constexpr double kRetrySeconds = 3600;
  // The shortest a downloaded document is kept, whatever its "ttl" says: the client's own
  // shortest update interval. A shorter one would have the manager download, store and
  // announce in a loop.
  static constexpr double kMinTtlSeconds = 300;
  // The stored copy is this line, the download time in whole seconds since 1970 and a line
  // feed, then the document as it was downloaded.
  static constexpr std::string_view kStoredPrefix = "herrik2-saved ";

  static std::shared_ptr<HttpManager> create(Configuration configuration,
                                             std::shared_ptr<urlsession::NetworkFetching> networker,
                                             std::shared_ptr<Persisting> persisting,
                                             std::shared_ptr<Logger> logger,
                                             std::shared_ptr<DispatchQueue> queue,
                                             NotificationCenter& center);

  std::shared_ptr<const Properties> properties() const override;
  std::optional<Clock::WallTime> nextDownload() const override;
  void downloadPropertiesIfNeeded() override;

  // The address with the description's fields as query parameters.
  static std::optional<std::string> requestAddress(const Configuration& configuration);

 private:
  HttpManager(Configuration configuration, std::shared_ptr<urlsession::NetworkFetching> networker,
              std::shared_ptr<Persisting> persisting, std::shared_ptr<Logger> logger,
              std::shared_ptr<DispatchQueue> queue, NotificationCenter& center);

  void downloaded(Result<urlsession::HttpResponse> result);
  // Reads the stored copy and when it falls due.
  void restore();
  // Runs downloadPropertiesIfNeeded() on `queue` once the next download is due.
  void scheduleNextDownload();
  Clock::WallTime now() const { return queue_->clock()->wallNow(); }

  const Configuration configuration_;
  const std::shared_ptr<urlsession::NetworkFetching> networker_;
  const std::shared_ptr<Persisting> persisting_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<DispatchQueue> queue_;
  NotificationCenter& center_;

  mutable std::mutex mutex_;
  std::shared_ptr<const Properties> properties_;
  std::optional<Clock::WallTime> nextDownload_;
  bool downloading_ = false;
};

}  // namespace platform::herrik2
