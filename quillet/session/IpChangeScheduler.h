#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/IpChangeScheduler.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"

namespace quillet::session {

// Changes the public address every "ipChangePeriod" seconds (at least 60) of connected
// time, counted from each new connection: one one-shot timer on the main queue stays
// armed while the session is connected and the period is positive.
//
// A change that ends without the VPN going down (the user asked something since the
// timer was armed) brings no report to re-arm from: the scheduler then arms for the end
// of the next period of the same connection.
//
// Re-arm requests come from any thread and pass through the scheduler's own serial
// queue, which first takes in what the main application wrote to the settings; the
// timer itself is only touched on the main queue.
class IpChangeScheduler final : public quillet::IpChangeScheduler,
                                public std::enable_shared_from_this<IpChangeScheduler> {
 public:
  static constexpr const char* kPeriodKey = "ipChangePeriod";
  static constexpr const char* kQueueName = "IpChangeSchedulerQueue";
  static constexpr double kMinimumPeriodSeconds = 60;
  // A change already overdue still waits this long.
  static constexpr double kMinimumDelaySeconds = 1;
  static constexpr std::int32_t kDisconnectReason = 12;
  static constexpr std::int32_t kConnectReason = 7;

  // Watches the session's `connected` for good and arms once. `mainQueue` is the run
  // loop of the timer; its clock tells the time.
  static std::shared_ptr<IpChangeScheduler> create(
      std::shared_ptr<platform::UserDefaults> defaults,
      std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager,
      std::shared_ptr<platform::Logger> logger,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());

  IpChangeScheduler(const IpChangeScheduler&) = delete;
  IpChangeScheduler& operator=(const IpChangeScheduler&) = delete;

  void scheduleIpAddressChange() override;

  // The serial queue that re-arm requests pass through.
  const std::shared_ptr<platform::OperationQueue>& queue() const { return queue_; }

 private:
  IpChangeScheduler(std::shared_ptr<platform::UserDefaults> defaults,
                    std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager,
                    std::shared_ptr<platform::Logger> logger,
                    std::shared_ptr<platform::DispatchQueue> mainQueue);

  // Where a re-arm puts the fire time.
  enum class Arming {
    // One period after the connection came up, or kMinimumDelaySeconds from now when
    // that has passed (the period was shortened meanwhile).
    afterConnection,
    // The first end of a whole period of connected time that is still ahead.
    nextPeriod,
  };

  void requestRearm(Arming arming);
  // Runs on the main queue.
  void rearm(Arming arming);
  // `seen`: the count of the user's requests when the timer was armed.
  void timerFired(std::uint64_t seen);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager_;
  const std::shared_ptr<platform::Logger> logger_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::OperationQueue> queue_;
  // The armed timer, or the last one after it was invalidated; main queue only.
  std::shared_ptr<platform::Timer> timer_;
};

}  // namespace quillet::session
