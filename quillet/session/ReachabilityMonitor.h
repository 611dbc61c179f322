#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/netconfig/NetworkReachability.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/Reachability.h"

namespace quillet {

// Watches the system's reachability of the internet (the address 0.0.0.0) and, when that
// is not enough (unreachable, or the caller wants proof), asks the captive-portal
// detector for a real exchange, again 2 s after each failure until the check's deadline.
// An active kill switch counts as reachable.
//
// Checks share their exchanges: one detection runs at a time, and every check waiting
// takes its answer, each ending by its own deadline. A check that comes while the others
// wait out the pause after a failure starts the next detection at once; one that comes
// during a detection, which may have begun before the network changed, takes the answer
// of the next, asked as soon as that one ends. So a burst of network changes costs one
// detection at a time, not one each.
//
// Checks that can answer at once (cancelled, or reachable without force) complete on
// the caller's thread before the call returns; every other answer, the flag updates and
// the retries run on the main queue. A check whose monitor is gone ends silently.
class ReachabilityMonitor final : public Reachability,
                                  public std::enable_shared_from_this<ReachabilityMonitor> {
 public:
  using Target = platform::netconfig::NetworkReachability;
  using TargetFactory = std::function<std::shared_ptr<Target>()>;

  // Exchanges of a check: each detection's own limit, and the pause before the next.
  static constexpr double kDetectionTimeout = 3.0;
  static constexpr platform::Clock::Duration kRetryDelay = std::chrono::seconds(2);

  // Starts the set-up of the target in the background (on "reachability.initialization"
  // unless `setupQueue` is given) and returns before it exists. The default target is
  // the machine's IPv4 default route.
  static std::shared_ptr<ReachabilityMonitor> create(
      std::shared_ptr<CaptivePortal> captivePortal, std::shared_ptr<KillSwitchProtocol> killSwitch,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main(),
      TargetFactory targetFactory = nullptr,
      std::shared_ptr<platform::DispatchQueue> setupQueue = nullptr);
  // Unschedules every target and clears its callback.
  ~ReachabilityMonitor() override;
  ReachabilityMonitor(const ReachabilityMonitor&) = delete;
  ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

  void checkWithTimeout(double seconds, CheckCompletion completion) override;
  void checkWithTimeout(double seconds, bool forceNetworkExchange,
                        CheckCompletion completion) override;
  void cancel() override;

  // The flags of the first target that passes the reachable test, else of the first
  // one; 0 with none.
  std::uint32_t flags() const override;
  bool networkReachable() const override;

  // Whether a flags value means reachable without a connection to be made first.
  static bool isReachable(std::uint32_t flags);

 private:
  struct Private {};

 public:
  ReachabilityMonitor(Private, std::shared_ptr<CaptivePortal> captivePortal,
                      std::shared_ptr<KillSwitchProtocol> killSwitch,
                      std::shared_ptr<platform::DispatchQueue> mainQueue);

 private:
  void setUp(const TargetFactory& targetFactory);
  bool start(const std::shared_ptr<Target>& target);
  void updateFlags(const Target* target, std::uint32_t flags);
  // A check waiting for a detection's answer.
  struct Waiter {
    bool forceNetworkExchange;
    platform::Clock::TimePoint deadline;
    // The first detection whose answer counts for it: one asked after it came.
    std::uint64_t firstDetection;
    CheckCompletion completion;
  };

  // Ends what a cancel or the network's reachability ends, and asks the detector again
  // for the checks left, unless a detection is under way.
  void step();
  void detected(std::uint64_t detection, bool isCaptivePortal,
                const platform::OptionalError& error);
  void retry(std::uint64_t pause);

  const std::shared_ptr<CaptivePortal> captivePortal_;
  const std::shared_ptr<KillSwitchProtocol> killSwitch_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::shared_ptr<platform::DispatchQueue> setupQueue_;
  // Set by cancel(), cleared by every new check; read before each detection.
  std::atomic<bool> canceled_{false};
  // The checks under way. Guarded by checksMutex_, never held while calling out.
  std::mutex checksMutex_;
  std::vector<Waiter> waiters_;
  // Detections asked so far; whether the last one is still under way.
  std::uint64_t detections_ = 0;
  bool detecting_ = false;
  // Numbers the pauses after a failure: the end of a pause that a new check cut short,
  // and that another pause has replaced since, does nothing.
  std::uint64_t pauses_ = 0;
  // Written by the set-up (its own queue) and the updates (main queue); read anywhere.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<Target>, std::uint32_t>> reachabilitiesFlags_;
};

}  // namespace quillet
