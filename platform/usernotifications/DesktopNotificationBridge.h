#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/WakeupPipe.h"
#include "platform/usernotifications/UserNotification.h"

struct sd_bus;

namespace platform::usernotifications {

// Where the centre's delivered notifications are also shown outside the process, and
// where the user's answers to them come from. Notifications are named by identifier.
class DesktopNotifications {
 public:
  // The desktop's action key of the notification's click, its action button, its other
  // button and its additional action at an index ("additional:0", …).
  static constexpr const char* kDefaultActionKey = "default";
  static constexpr const char* kActionButtonKey = "action-button";
  static constexpr const char* kOtherButtonKey = "other-button";
  static constexpr const char* kAdditionalActionKeyPrefix = "additional:";

  struct Answers {
    // The user chose the action `key` of the notification `identifier`.
    std::function<void(const std::string& identifier, const std::string& key)> actionInvoked;
    // The user closed the notification `identifier` without choosing an action.
    std::function<void(const std::string& identifier)> dismissed;
  };

  virtual ~DesktopNotifications() = default;

  // Set once, before anything is shown; called on the desktop's own thread.
  virtual void setAnswers(Answers answers) = 0;
  // Shows the notification, replacing the one shown under the same identifier.
  virtual void show(const UserNotification& notification) = 0;
  // Takes the notification `identifier` off the desktop; nothing when it is not shown.
  virtual void close(const std::string& identifier) = 0;
};

// The desktop notification service of the user's session bus
// (org.freedesktop.Notifications). Calls go out on one connection; the service's signals
// are read on another, by the bridge's own thread, and believed only when they come from
// the current owner of the service's name.
class DesktopNotificationBridge final : public DesktopNotifications {
 public:
  static constexpr const char* kServiceName = "org.freedesktop.Notifications";

  // Nothing when there is no session bus or no notification service on it.
  static std::unique_ptr<DesktopNotificationBridge> connect(std::string applicationName);
  // Stops the thread; no answer is handed on after this returns.
  ~DesktopNotificationBridge() override;
  DesktopNotificationBridge(const DesktopNotificationBridge&) = delete;
  DesktopNotificationBridge& operator=(const DesktopNotificationBridge&) = delete;

  void setAnswers(Answers answers) override;
  void show(const UserNotification& notification) override;
  void close(const std::string& identifier) override;

  // The signal handlers' way in; not for callers.
  void onActionInvoked(const char* sender, std::uint32_t id, const std::string& key);
  void onClosed(const char* sender, std::uint32_t id, std::uint32_t reason);

 private:
  struct BusDeleter {
    void operator()(sd_bus* bus) const;
  };
  using BusPointer = std::unique_ptr<sd_bus, BusDeleter>;

  DesktopNotificationBridge(std::string applicationName, BusPointer calls, BusPointer signals,
                            WakeupPipe stop);
  bool fromServiceOwner(const char* sender);
  // The identifier shown under `id`, forgotten: the service answers each one once.
  std::optional<std::string> takeIdentifier(std::uint32_t id);
  void run();

  const std::string applicationName_;
  std::mutex callMutex_;
  BusPointer calls_;  // guarded by callMutex_
  std::mutex mapMutex_;
  std::map<std::string, std::uint32_t> idsByIdentifier_;  // guarded by mapMutex_
  std::map<std::uint32_t, std::string> identifiersById_;  // guarded by mapMutex_
  Answers answers_;
  // Read only by the thread.
  BusPointer signals_;
  const WakeupPipe stop_;
  std::thread thread_;
};

}  // namespace platform::usernotifications
