/*
 * Queues a ping test and a download test on the "speedtest" queue for each usable location, and
 * routes their results through a second queue that logs each one before handing it to the caller's
 * handler. Cancellation goes through a list of closures: weak handles to each test, plus a flag
 * for the run's closing operation. A new start or a stop first drops queued results and cancels
 * the whole previous run. It then queues a closing operation that waits for the result queue and
 * calls the completion unless it was cancelled meanwhile.
 */
#include "quillet/network/SpeedTest.h"

#include <charconv>
#include <string>

#include "quillet/network/HostName.h"
#include "quillet/network/PingTest.h"

namespace quillet::network {
namespace {

std::string decimalText(double value) {
  char buffer[64];
  // With no format given, to_chars writes the shortest text that reads back as the same double,
  // which fits easily in 64 characters.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

const char* typeText(SpeedTestType type) {
  // Any type other than ping is shown as download.
  return type == SpeedTestType::ping ? "ping" : "download";
}

}  // namespace

SpeedTest::SpeedTest(platform::netutils::PingerFactory makePinger, Settings settings,
                     std::shared_ptr<platform::Logger> logger)
    : makePinger_(std::move(makePinger)),
      settings_(std::move(settings)),
      logger_(std::move(logger)),
      queue_(platform::OperationQueue::create("speedtest")),
      resultQueue_(platform::OperationQueue::create("speedTestResultQueue")) {}

SpeedTest::~SpeedTest() {
  resultQueue_->cancelAllOperations();
  cancelRun();
  queue_->cancelAllOperations();
}

void SpeedTest::startWithLocations(const std::vector<std::shared_ptr<const HLCLocation>>& locations,
                                   ResultHandler result, Completion completion) {
  // Results still queued are dropped first, so that the final results of the cancelled
  // tests, which come later, are all handed on.
  resultQueue_->cancelAllOperations();
  cancelRun();
  const SpeedTestReport report = resultPath(std::move(result));
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const auto& location = locations[i];
    // Null entries are skipped, but the index stays the location's position in the input list, so
    // results still line up with the caller's list.
    if (!location) continue;
    // The address ends up in a request line and a ping, so anything but a host is refused.
    if (!isHostName(location->fqdn)) {
      logger_->warning("Speed test skips location " + location->key +
                       ": its address is not a host name");
      continue;
    }
    const auto index = static_cast<std::int64_t>(i);
    auto ping = std::make_shared<PingTest>(
        location, index,
        makePinger_(location->fqdn, settings_.numberOfPings, settings_.pingTimeout), logger_,
        report);
    auto download =
        std::make_shared<DownloadTest>(location, index, settings_.download, logger_, report);
    {
      std::lock_guard lock(mutex_);
      // Weak references: a test the queue has finished and released is not kept alive by the
      // canceller list.
      cancellers_.push_back([weak = std::weak_ptr(ping)] {
        if (const auto test = weak.lock()) test->cancel();
      });
      cancellers_.push_back([weak = std::weak_ptr(download)] {
        if (const auto test = weak.lock()) test->cancel();
      });
    }
    queue_->addOperation([ping] { ping->main(); });
    queue_->addOperation([download] { download->main(); });
  }
  // Added after this run's tests and registered as a canceller, so a later start or stop
  // suppresses this completion.
  addClosingOperation(std::move(completion));
}

void SpeedTest::stopWithCompletion(Completion completion) {
  resultQueue_->cancelAllOperations();
  cancelRun();
  addClosingOperation(std::move(completion));
}

void SpeedTest::cancelRun() {
  std::vector<std::function<void()>> cancellers;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the mutex and calling outside it keeps the lock free while tests cancel, and
    // leaves an empty list for the next run.
    cancellers.swap(cancellers_);
  }
  for (const auto& cancel : cancellers) cancel();
}

void SpeedTest::addClosingOperation(Completion completion) {
  const auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    cancellers_.push_back([cancelled] { *cancelled = true; });
  }
  queue_->addOperation(
      [cancelled, weakResults = std::weak_ptr(resultQueue_), completion = std::move(completion)] {
        if (*cancelled) return;
        // The wait is skipped when the result queue no longer exists.
        if (const auto results = weakResults.lock()) results->waitUntilAllOperationsAreFinished();
        // Checked again because a cancel can arrive during the wait for queued results, and then
        // the completion must not run.
        if (!*cancelled && completion) completion(std::nullopt);
      });
}

SpeedTestReport SpeedTest::resultPath(ResultHandler handler) const {
  return [weakResults = std::weak_ptr(resultQueue_), logger = logger_,
          handler = std::move(handler)](const SpeedTestResult& result) {
    // Tests can outlive the SpeedTest; results they report after it is gone are dropped.
    const auto results = weakResults.lock();
    if (!results) return;
    results->addOperation([logger, handler, result] {
      const std::string key = result.location ? result.location->key : std::string();
      // Progress is logged as a truncated percentage; for example, 0.456 becomes 45%.
      logger->info("Speed test " + key + ": " + typeText(result.type) + " " +
                   std::to_string(static_cast<long long>(result.progress * 100)) + "%, " +
                   decimalText(result.measurement));
      if (handler) handler(result);
    });
  };
}

}  // namespace quillet::network
