/*
 * Decides whether a probe is due and runs it on its own queue. It keeps two wall-clock times in
 * the store: one for the last timed probe and one for the last probe of any kind. A timed probe
 * asks the delegate for a correlation id and then for packet loss, and each answer hops back onto
 * the queue before the next step. An event probe runs at once with the caller's values. run blocks
 * the queue while the client probes, records the start time, reports progress 1.0 and hands the
 * results to the delegate if it still exists.
 */
#include "platform/frameworks/PacketResponder/ResponderProbeExecutor.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform::packetresponder {

std::shared_ptr<ResponderProbeExecutor> ResponderProbeExecutor::create(
    ProbeConfiguration configuration, std::weak_ptr<ProbeExecutorDelegate> delegate,
    std::shared_ptr<UserDefaults> store, std::shared_ptr<PacketResponderClient> client,
    std::shared_ptr<DispatchQueue> queue) {
  // Without a queue, the executor gets a queue of its own.
  if (!queue) queue = DispatchQueue::create("packetresponder.probe");
  // The perform methods call shared_from_this, which requires the executor to be owned by a
  // shared_ptr, as create makes it.
  return std::shared_ptr<ResponderProbeExecutor>(
      new ResponderProbeExecutor(std::move(configuration), std::move(delegate), std::move(store),
                                 std::move(client), std::move(queue)));
}

ResponderProbeExecutor::ResponderProbeExecutor(ProbeConfiguration configuration,
                                               std::weak_ptr<ProbeExecutorDelegate> delegate,
                                               std::shared_ptr<UserDefaults> store,
                                               std::shared_ptr<PacketResponderClient> client,
                                               std::shared_ptr<DispatchQueue> queue)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      store_(std::move(store)),
      client_(std::move(client)),
      queue_(std::move(queue)) {}

// Seconds since the epoch from the queue's clock. Stored times and every comparison use this one
// scale.
double ResponderProbeExecutor::now() const {
  return std::chrono::duration<double>(queue_->clock()->wallNow().time_since_epoch()).count();
}

// True if no time is stored yet or at least `seconds` have passed. For example, with last 1000 and
// now 1030, an interval of 60 gives false.
bool ResponderProbeExecutor::secondsSince(const char* key, double seconds) const {
  const auto last = store_->doubleForKey(key);
  return !last || now() - *last >= seconds;
}

void ResponderProbeExecutor::performTimedProbeIfNeeded() {
  queue_->async([self = shared_from_this()] {
    const auto& triggers = self->configuration_.triggers;
    // Only the first time trigger counts. Without one, timed probes never run.
    const auto timed = std::find_if(triggers.begin(), triggers.end(), [](const auto& trigger) {
      return trigger.kind == ProbeTrigger::Kind::time;
    });
    // run executes on the queue, and running_ is cleared before any later task runs, so this flag
    // only blocks a probe during the timed path's waits for the delegate.
    if (timed == triggers.end() || self->running_) return;
    if (!self->secondsSince(kLastTimedProbeKey, timed->interval) ||
        !self->secondsSince(kLastProbeKey, self->configuration_.minimalProbeInterval)) {
      return;
    }
    const auto delegate = self->delegate_.lock();
    if (!delegate) return;
    self->running_ = true;
    // Recorded before the delegate answers, so a timed probe later dropped because the delegate is
    // gone still counts toward the interval.
    self->store_->setObject(PropertyValue(self->now()), kLastTimedProbeKey);
    delegate->generateCorrelationId([self](const std::string& correlationId) {
      // The delegate may answer on any thread. Moving back onto queue_ keeps running_ and run on
      // the queue.
      self->queue_->async([self, correlationId] {
        const auto owner = self->delegate_.lock();
        // The delegate is gone between the steps, so running_ is cleared to keep later probes from
        // being blocked.
        if (!owner) {
          self->running_ = false;
          return;
        }
        owner->measurePacketLoss([self, correlationId](double loss) {
          self->queue_->async(
              [self, correlationId, loss] { self->run("timed", correlationId, loss, nullptr); });
        });
      });
    });
  });
}

void ResponderProbeExecutor::performEventBasedProbeIfNeeded(ProbeEvent event,
                                                            const std::string& correlationId,
                                                            std::optional<double> pingPacketLoss,
                                                            Progress progress) {
  queue_->async([self = shared_from_this(), event, correlationId, pingPacketLoss,
                 progress = std::move(progress)] {
    const auto& triggers = self->configuration_.triggers;
    const bool configured = std::any_of(triggers.begin(), triggers.end(), [event](const auto& t) {
      return t.kind == ProbeTrigger::Kind::event && t.event == event;
    });
    // An event probe checks only the minimal interval, not the timed interval. When it is skipped,
    // progress is never called.
    if (!configured || self->running_ ||
        !self->secondsSince(kLastProbeKey, self->configuration_.minimalProbeInterval)) {
      return;
    }
    self->running_ = true;
    self->run("failed-connection", correlationId, pingPacketLoss, progress);
  });
}

void ResponderProbeExecutor::run(const std::string& context, const std::string& correlationId,
                                 std::optional<double> pingPacketLoss, const Progress& progress) {
  // Stored before probing, so the minimal interval counts from a probe's start.
  store_->setObject(PropertyValue(now()), kLastProbeKey);
  // Blocks the queue for the whole probe, so calls posted meanwhile wait behind it.
  const auto results = client_->probe(context, correlationId, pingPacketLoss);
  if (progress) progress(1.0);
  running_ = false;
  // Results are dropped if the delegate no longer exists.
  if (const auto delegate = delegate_.lock()) delegate->reportResults(results);
}

}  // namespace platform::packetresponder
