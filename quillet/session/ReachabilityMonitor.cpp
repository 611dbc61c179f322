/*
 * Keeps a table of reachability targets and their last flags, filled by a background set-up and
 * updated by target callbacks on the main queue, and runs checks against it. A check either
 * answers at once from that table and the kill switch or joins the waiters. step() ends the
 * waiters that a cancel or reachability settles and starts one numbered captive-portal detection;
 * detected() settles waiters by that number and their deadlines, and retry() resumes after the
 * pause only if no later pause replaced it. Every callback holds a weak pointer, so answers for a
 * destroyed monitor are dropped.
 */
#include "quillet/session/ReachabilityMonitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "platform/netconfig/DefaultRouteReachability.h"
#include "platform/runtime/Logger.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using Target = platform::netconfig::NetworkReachability;

// Longer than any check is meant to wait, short enough to keep a deadline in range.
constexpr double kLongestTimeout = 1e9;

// Logs at error level; the file and line recorded are those of this helper, not of its caller, so
// `function` is what names the caller.
void logError(std::string_view function, std::string_view message) {
  platform::Logger::global()->write(platform::LogLevel::Error, function, __FILE__, __LINE__,
                                    message);
}

// NaN, infinities, zero and negatives give zero, so the deadline is the moment of the check and
// the first detection's answer ends it. 2.5 gives 2.5 s truncated to the clock's tick, and 1e12 is
// cut to 1e9 s.
platform::Clock::Duration timeoutDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return platform::Clock::Duration::zero();
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(std::min(seconds, kLongestTimeout)));
}

}  // namespace

std::shared_ptr<ReachabilityMonitor> ReachabilityMonitor::create(
    std::shared_ptr<CaptivePortal> captivePortal, std::shared_ptr<KillSwitchProtocol> killSwitch,
    std::shared_ptr<platform::DispatchQueue> mainQueue, TargetFactory targetFactory,
    std::shared_ptr<platform::DispatchQueue> setupQueue) {
  auto monitor = std::make_shared<ReachabilityMonitor>(Private{}, std::move(captivePortal),
                                                       std::move(killSwitch), std::move(mainQueue));
  monitor->setupQueue_ = setupQueue
                             ? std::move(setupQueue)
                             : platform::DispatchQueue::create("reachability.initialization");
  if (!targetFactory) {
    targetFactory = [] {
      return std::make_shared<platform::netconfig::DefaultRouteReachability>();
    };
  }
  // The set-up runs after create() returns; if the owner has already let the monitor go, it is
  // skipped and logged as a failed initialization. Until it finishes the table is empty, so
  // flags() gives 0 and networkReachable() rests on the kill switch alone.
  std::weak_ptr<ReachabilityMonitor> weak = monitor;
  monitor->setupQueue_->async([weak, targetFactory = std::move(targetFactory)] {
    if (const auto self = weak.lock()) {
      self->setUp(targetFactory);
    } else {
      logError("init(captivePortal:killSwitch:)",
               "Failed to initialize IPv4 reachability detection");
    }
  });
  return monitor;
}

ReachabilityMonitor::ReachabilityMonitor(Private, std::shared_ptr<CaptivePortal> captivePortal,
                                         std::shared_ptr<KillSwitchProtocol> killSwitch,
                                         std::shared_ptr<platform::DispatchQueue> mainQueue)
    : captivePortal_(std::move(captivePortal)),
      killSwitch_(std::move(killSwitch)),
      mainQueue_(std::move(mainQueue)) {}

ReachabilityMonitor::~ReachabilityMonitor() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : reachabilitiesFlags_) {
    entry.first->unschedule();
    entry.first->setCallback(nullptr);
  }
}

void ReachabilityMonitor::setUp(const TargetFactory& targetFactory) {
  // A 0.0.0.0 target: the reachability of the internet at large.
  const std::shared_ptr<Target> target = targetFactory();
  // A missing target, or one that fails to register or schedule, leaves the table empty for the
  // monitor's lifetime.
  if (!target || !start(target)) {
    logError("init(captivePortal:killSwitch:)", "Failed to initialize IPv4 reachability detection");
    return;
  }
  const std::uint32_t flags = target->flags().value_or(0);
  std::lock_guard lock(mutex_);
  reachabilitiesFlags_ = {{target, flags}};
}

bool ReachabilityMonitor::start(const std::shared_ptr<Target>& target) {
  std::weak_ptr<ReachabilityMonitor> weak = weak_from_this();
  // The raw pointer only identifies the table entry to update; the callback never dereferences it.
  const Target* reporter = target.get();
  if (!target->setCallback([weak, reporter](std::uint32_t flags) {
        if (const auto self = weak.lock()) self->updateFlags(reporter, flags);
      })) {
    logError("start(reachability:)", "Failed to register reachability callback");
    return false;
  }
  if (!target->scheduleWithQueue(mainQueue_)) {
    logError("start(reachability:)", "Failed to schedule reachability");
    target->setCallback(nullptr);
    return false;
  }
  return true;
}

void ReachabilityMonitor::updateFlags(const Target* target, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  for (auto& entry : reachabilitiesFlags_) {
    // Matches by identity; flags from a target not in the table, such as one reporting before
    // setUp() stores it, are dropped.
    if (entry.first.get() == target) entry.second = flags;
  }
}

// Reachable is required; a needed connection disqualifies it unless the connection is made on
// traffic or on demand without intervention. Example: reachable plus connection-required is false;
// add on-traffic and it is true; add intervention-required too and it is false again.
bool ReachabilityMonitor::isReachable(std::uint32_t flags) {
  const bool reachable = (flags & Target::kReachable) != 0;
  const bool connectionRequired = (flags & Target::kConnectionRequired) != 0;
  if (flags & (Target::kConnectionOnTraffic | Target::kConnectionOnDemand)) {
    const bool interventionRequired = (flags & Target::kInterventionRequired) != 0;
    return reachable && !(interventionRequired && connectionRequired);
  }
  return reachable && !connectionRequired;
}

std::uint32_t ReachabilityMonitor::flags() const {
  std::lock_guard lock(mutex_);
  if (reachabilitiesFlags_.empty()) return 0;
  for (const auto& entry : reachabilitiesFlags_) {
    if (isReachable(entry.second)) return entry.second;
  }
  return reachabilitiesFlags_.front().second;
}

bool ReachabilityMonitor::networkReachable() const {
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : reachabilitiesFlags_) {
      if (isReachable(entry.second)) return true;
    }
  }
  // The table lock is released before asking the kill switch, so that call is never made under
  // mutex_.
  return killSwitch_->active();
}

void ReachabilityMonitor::checkWithTimeout(double seconds, CheckCompletion completion) {
  checkWithTimeout(seconds, false, std::move(completion));
}

void ReachabilityMonitor::checkWithTimeout(double seconds, bool forceNetworkExchange,
                                           CheckCompletion completion) {
  // Clearing the flag first means a cancel issued before this call does not end this check.
  canceled_ = false;
  if (!forceNetworkExchange && networkReachable()) {
    completion(false, std::nullopt, flags());
    return;
  }
  const auto deadline = mainQueue_->clock()->now() + timeoutDuration(seconds);
  {
    std::lock_guard lock(checksMutex_);
    // detections_ + 1 is the number the next detection will take, so one already under way, which
    // may predate this check, does not answer it.
    waiters_.push_back({forceNetworkExchange, deadline, detections_ + 1, std::move(completion)});
  }
  step();
}

void ReachabilityMonitor::cancel() { canceled_ = true; }

void ReachabilityMonitor::step() {
  // Both are read before checksMutex_ is taken, because networkReachable() takes mutex_ and calls
  // the kill switch.
  const bool canceled = canceled_;
  const bool reachable = !canceled && networkReachable();
  std::vector<CheckCompletion> ended;
  std::optional<std::uint64_t> detection;
  {
    std::lock_guard lock(checksMutex_);
    // The detection under way comes back here once it has answered.
    if (detecting_) return;
    // cancel() only sets the flag; waiters end with kCancelled at the next step, whether from a
    // new check, a retry or a finished detection. Without a cancel, a reachable network ends every
    // waiter that did not force an exchange.
    std::erase_if(waiters_, [&](Waiter& waiter) {
      if (!canceled && !(reachable && !waiter.forceNetworkExchange)) return false;
      ended.push_back(std::move(waiter.completion));
      return true;
    });
    if (!waiters_.empty()) {
      detecting_ = true;
      detection = ++detections_;
    }
  }
  if (!ended.empty()) {
    const platform::OptionalError error =
        canceled ? platform::OptionalError(HalcyraErrorDomain::make(HalcyraErrorDomain::kCancelled))
                 : std::nullopt;
    const std::uint32_t current = flags();
    for (const auto& completion : ended) completion(false, error, current);
  }
  if (!detection) return;
  std::weak_ptr<ReachabilityMonitor> weak = weak_from_this();
  captivePortal_->detectWithTimeout(
      kDetectionTimeout,
      [weak, detection = *detection](bool isCaptivePortal, const platform::OptionalError& error) {
        if (const auto self = weak.lock()) self->detected(detection, isCaptivePortal, error);
      });
}

void ReachabilityMonitor::detected(std::uint64_t detection, bool isCaptivePortal,
                                   const platform::OptionalError& error) {
  const auto now = mainQueue_->clock()->now();
  std::vector<CheckCompletion> ended;
  bool askAgain = false;
  std::optional<std::uint64_t> pause;
  {
    std::lock_guard lock(checksMutex_);
    detecting_ = false;
    // A waiter that came during this detection is kept for the next one, asked at once. Others end
    // unless the answer was a failure before their deadline. Example: a 10 s check failing at 3 s
    // waits the 2 s pause and tries again, and the first failure at or after 10 s ends it with
    // that error.
    std::erase_if(waiters_, [&](Waiter& waiter) {
      if (waiter.firstDetection > detection) {
        askAgain = true;
        return false;
      }
      if (!isCaptivePortal && error && now < waiter.deadline) return false;
      ended.push_back(std::move(waiter.completion));
      return true;
    });
    // A pause gets a new number only when no waiter needs an immediate detection; a check arriving
    // during the pause starts a detection through step(), and a later pause then outdates this
    // one's retry.
    if (!askAgain && !waiters_.empty()) pause = ++pauses_;
  }
  const platform::OptionalError answer =
      isCaptivePortal
          ? platform::OptionalError(HalcyraErrorDomain::make(HalcyraErrorDomain::kCaptivePortal))
          : error;
  const std::uint32_t current = flags();
  for (const auto& completion : ended) completion(isCaptivePortal, answer, current);
  if (askAgain) {
    step();
  } else if (pause) {
    std::weak_ptr<ReachabilityMonitor> weak = weak_from_this();
    mainQueue_->after(kRetryDelay, [weak, pause = *pause] {
      if (const auto self = weak.lock()) self->retry(pause);
    });
  }
}

void ReachabilityMonitor::retry(std::uint64_t pause) {
  {
    std::lock_guard lock(checksMutex_);
    if (pause != pauses_) return;
  }
  step();
}

}  // namespace quillet
