#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/HelperAppNotification.h"

namespace quillet {

// The agent's end of the connections from the main application: delivers callbacks to
// the connected instances. The requests they send are HelperAppProtocol's.
//
// Each delivery returns at once; the block runs on the queue
// "xpclistener.notifications" with the remote proxy of one connection.
class XpcListener {
 public:
  using Delivery = std::function<void(HelperAppNotification& proxy)>;
  using DeliveryErrorHandler = std::function<void(const platform::Error& error)>;
  using CloseWindowHandler = HelperAppNotification::CloseWindowHandler;

  // The connections accepted up to a moment. What was decided at that moment is no news
  // to a connection accepted later, which learns the state it joined in by asking.
  struct Audience {
    std::uint64_t acceptedConnections = 0;
  };

  virtual ~XpcListener() = default;

  // Starts accepting connections.
  virtual void resume() = 0;
  virtual bool mainAppInForegroundModeConnected() const = 0;
  virtual bool mainAppInBackgroundModeConnected() const = 0;
  // The connections accepted so far.
  virtual Audience audience() const = 0;

  // Every connection that is not a background-mode instance; none connected: nothing.
  virtual void notify(Delivery delivery) = 0;
  // The same; `errorHandler` gets each delivery's error.
  virtual void notify(Delivery delivery, DeliveryErrorHandler errorHandler) = 0;
  // As notify(), but only to the connections of `audience` that are still there.
  virtual void notify(const Audience& audience, Delivery delivery) = 0;
  // The connections of one process, not background-mode ones; errors are only logged.
  virtual void notifyWithPid(std::int32_t pid, Delivery delivery) = 0;
  // Launches the main application when needed and holds the delivery until it reported
  // that it finished its start-up.
  virtual void launchMainAppAndNotify(Delivery delivery) = 0;
  // One background-mode instance of the main application, started for this delivery.
  virtual void notifyBackgroundMode(Delivery delivery) = 0;
  virtual void notifyError(const platform::Error& error) = 0;
  // None connected: keeps both and launches the main application, which gets them once
  // it finished its start-up.
  virtual void notifyError(const platform::Error& error,
                           const std::optional<platform::PropertyValue::Dictionary>& status) = 0;
  virtual void notifyYpm(const std::string& url, bool nag, bool keepAppOpenedOnError,
                         CloseWindowHandler closeWindowHandler) = 0;

  // Blocks until every delivery step started so far has run.
  virtual void waitForNotifications() = 0;
  // The same for at most `seconds`; false when the time ran out.
  virtual bool waitForNotificationsWithTimeout(double seconds) = 0;
};

}  // namespace quillet
