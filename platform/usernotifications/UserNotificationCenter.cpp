/*
 * Keeps the process's delivered and scheduled notifications and turns the desktop's answers into
 * delegate calls. Both lists are guarded by mutex_. An optional DesktopNotifications mirrors
 * deliveries and removals, and desktopMutex_ is held around each desktop call together with its
 * list change, so the desktop sees shows and closes in list order. The lock order is desktopMutex_
 * then mutex_. Answers arrive from the desktop through onDesktopAction and dismiss, are matched to
 * the delivered copy by identifier, and go to the delegate with no lock held. Scheduled
 * notifications are only stored.
 */
#include "platform/usernotifications/UserNotificationCenter.h"

#include <errno.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/runtime/Bundle.h"

namespace platform::usernotifications {
namespace {

using Notification = UserNotification;

// A notification without an identifier removes nothing, so unnamed ones accumulate side by side.
void eraseIdentifier(std::vector<Notification>& list,
                     const std::optional<std::string>& identifier) {
  if (!identifier) return;
  std::erase_if(list, [&](const Notification& n) { return n.identifier == identifier; });
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(std::shared_ptr<Clock> clock,
                                               std::unique_ptr<DesktopNotifications> desktop)
    : clock_(std::move(clock)), desktop_(std::move(desktop)) {
  if (!desktop_) return;
  // Answers are set before anything can be shown, as DesktopNotifications requires; the callbacks
  // capture this.
  desktop_->setAnswers({
      .actionInvoked = [this](const std::string& identifier,
                              const std::string& key) { onDesktopAction(identifier, key); },
      .dismissed = [this](const std::string& identifier) { dismiss(identifier); },
  });
}

const std::shared_ptr<UserNotificationCenter>& UserNotificationCenter::defaultCenter() {
  // Built once and never deleted, so the centre outlives static destruction. Its name is the
  // bundle's CFBundleName when that is text, else the program's short name. With no bus or no
  // service, connect gives nullptr and the centre works without a desktop.
  static const auto* center = [] {
    std::string name = program_invocation_short_name;
    if (const auto bundle = Bundle::main()) {
      const auto* bundleName = bundle->objectForInfoDictionaryKey("CFBundleName");
      if (bundleName != nullptr && bundleName->asString() != nullptr)
        name = *bundleName->asString();
    }
    return new std::shared_ptr<UserNotificationCenter>(std::make_shared<UserNotificationCenter>(
        Clock::system(), DesktopNotificationBridge::connect(std::move(name))));
  }();
  return *center;
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::deliverNotification(Notification notification) {
  // Stamped on a copy before showing, so the stored notification carries its delivery date.
  notification.actualDeliveryDate = clock_->wallNow();
  notification.presented = true;
  std::lock_guard order(desktopMutex_);
  if (desktop_) desktop_->show(notification);
  std::lock_guard lock(mutex_);
  // The notification is shown before it is stored; an earlier one with the same identifier is
  // replaced and the new one goes to the end.
  eraseIdentifier(delivered_, notification.identifier);
  delivered_.push_back(std::move(notification));
}

void UserNotificationCenter::scheduleNotification(Notification notification) {
  std::lock_guard lock(mutex_);
  eraseIdentifier(scheduled_, notification.identifier);
  scheduled_.push_back(std::move(notification));
}

void UserNotificationCenter::removeScheduledNotification(const Notification& notification) {
  std::lock_guard lock(mutex_);
  eraseIdentifier(scheduled_, notification.identifier);
}

void UserNotificationCenter::removeDeliveredNotification(const Notification& notification) {
  std::lock_guard order(desktopMutex_);
  // removeDelivered returns nothing when there is no desktop, which keeps desktop_ from being
  // dereferenced when null. mutex_ is already released when close runs.
  for (const auto& identifier : removeDelivered(notification.identifier, false)) {
    desktop_->close(identifier);
  }
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  std::lock_guard order(desktopMutex_);
  for (const auto& identifier : removeDelivered(std::nullopt, true)) desktop_->close(identifier);
}

std::vector<std::string> UserNotificationCenter::removeDelivered(
    const std::optional<std::string>& identifier, bool all) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> removed;
  for (const auto& notification : delivered_) {
    // Only named notifications can be closed on the desktop. all=true still clears unnamed ones
    // from the list, while a null identifier with all=false matches none.
    if (notification.identifier && (all || notification.identifier == identifier)) {
      removed.push_back(*notification.identifier);
    }
  }
  if (all) {
    delivered_.clear();
  } else {
    eraseIdentifier(delivered_, identifier);
  }
  if (!desktop_) removed.clear();
  return removed;
}

std::vector<Notification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<Notification> UserNotificationCenter::scheduledNotifications() const {
  std::lock_guard lock(mutex_);
  return scheduled_;
}

std::optional<Notification> UserNotificationCenter::deliveredWithIdentifier(
    const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the first match, which callers may change freely.
  const auto found = std::find_if(delivered_.begin(), delivered_.end(), [&](const Notification& n) {
    return n.identifier == identifier;
  });
  if (found == delivered_.end()) return std::nullopt;
  return *found;
}

bool UserNotificationCenter::activate(const std::string& identifier, std::int64_t activationType) {
  return answer(identifier, activationType, std::nullopt);
}

// The activation is set on that copy only; the stored notification keeps its previous answer
// fields. The result is false when the identifier is no longer delivered, for example after a
// removal.
bool UserNotificationCenter::answer(const std::string& identifier, std::int64_t activationType,
                                    std::optional<Notification::Action> additionalAction) {
  auto notification = deliveredWithIdentifier(identifier);
  if (!notification) return false;
  notification->activationType = activationType;
  if (additionalAction) notification->additionalActivationAction = std::move(additionalAction);
  if (auto target = delegate()) target->didActivateNotification(*this, *notification);
  return true;
}

void UserNotificationCenter::onDesktopAction(const std::string& identifier,
                                             const std::string& key) {
  // Keys map as follows: the body click, the action button and additional actions activate, the
  // other button dismisses, and unknown keys are ignored.
  if (key == DesktopNotifications::kDefaultActionKey) {
    activate(identifier, Notification::kActivationContentsClicked);
  } else if (key == DesktopNotifications::kActionButtonKey) {
    activate(identifier, Notification::kActivationActionButtonClicked);
  } else if (key == DesktopNotifications::kOtherButtonKey) {
    // The other button closes the alert, as its dismissal.
    dismiss(identifier);
  } else if (key.starts_with(DesktopNotifications::kAdditionalActionKeyPrefix)) {
    // from_chars rejects a sign and the end check rejects trailing text. "additional:1" with two
    // actions picks the second; "additional:1x", "additional:" and "additional:5" do nothing.
    const std::string_view digits =
        std::string_view(key).substr(std::strlen(DesktopNotifications::kAdditionalActionKeyPrefix));
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return;
    const auto notification = deliveredWithIdentifier(identifier);
    // The index names an action of the notification as it is delivered now.
    if (!notification || !notification->additionalActions ||
        index >= notification->additionalActions->size()) {
      return;
    }
    answer(identifier, Notification::kActivationAdditionalActionClicked,
           (*notification->additionalActions)[index]);
  }
}

// Dismissal only reports to the delegate; the notification stays in the delivered list.
bool UserNotificationCenter::dismiss(const std::string& identifier) {
  const auto notification = deliveredWithIdentifier(identifier);
  if (!notification) return false;
  if (auto target = delegate()) target->didDismissAlert(*this, *notification);
  return true;
}

}  // namespace platform::usernotifications
