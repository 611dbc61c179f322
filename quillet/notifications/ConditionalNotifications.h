#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/UpdaterProtocol.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/notifications/ConditionalNotification.h"

namespace quillet::notifications {

// Shows the remotely configured notifications after the session transitions, each under
// its constraints, and keeps in the centre's stored dictionary how often each trigger
// occurred and when each notification was shown and its button clicked.
//
// Threads: an evaluation runs on its caller's thread; its deliveries wait on the clock's
// timer and run on a serial queue "conditionalNotifications" of the evaluation, which
// exists only while one of them is due (DeliveryQueue); the records are written from
// there and from the centre's queue. Every read-modify-write of the stored dictionary holds
// `stateMutex_`, so no update is lost.
class ConditionalNotifications final
    : public std::enable_shared_from_this<ConditionalNotifications> {
 public:
  using Dictionary = platform::PropertyValue::Dictionary;
  using Trigger = UserNotificationCenter::Trigger;

  struct Dependencies {
    // Held weakly: the centre owns the evaluator that reaches this object.
    std::weak_ptr<UserNotificationCenter> center{};
    std::shared_ptr<UpdaterProtocol> updater{};
    std::shared_ptr<XpcListener> xpcListener{};
    // Where the buttons' methods run; null: DispatchQueue::main().
    std::shared_ptr<platform::DispatchQueue> mainQueue{};
    // null: the system clock.
    std::shared_ptr<platform::Clock> clock{};
    // null: the global logger.
    std::shared_ptr<platform::Logger> logger{};
    // The bundle's short version; "1.0" when absent.
    std::optional<std::string> productVersion{};
    // Whether the process runs as root; empty: the effective user id decides.
    std::function<bool()> runningAsRoot{};
    // Makes an evaluation's delivery queue when a delivery is due; empty: a queue with a
    // thread of its own.
    std::function<std::shared_ptr<platform::DispatchQueue>(std::string label)> makeQueue{};
  };

  static constexpr const char* kStateKey = "conditionalNotifications";

  static std::shared_ptr<ConditionalNotifications> create(Dependencies dependencies);

  void evaluateConditionalNotifications(Trigger trigger);

  // The "conditionalNotifications" dictionary inside the centre's stored dictionary.
  std::optional<Dictionary> conditionalNotificationsState() const;
  bool shouldDeliver(const ConditionalNotification& definition, const std::string& productVersion,
                     std::int64_t triggerCount) const;
  void deliverConditionalNotification(const ConditionalNotification& definition);
  static common::SecureUserNotification makeUserNotification(
      const ConditionalNotification& definition);
  void recordDisplay(const std::string& identifier);
  void recordActionClick(const std::string& identifier);

 private:
  explicit ConditionalNotifications(Dependencies dependencies);

  // Changes one record of the state under the lock and writes the state back.
  void updateRecord(const std::string& key, const std::function<void(Dictionary&)>& change);
  double nowSeconds() const;

  const Dependencies dependencies_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<platform::Logger> logger_;
  std::mutex stateMutex_;
};

}  // namespace quillet::notifications
