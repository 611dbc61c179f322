/*
 * Plays the main application side that receives callbacks. Every callback is logged with its
 * arguments in recorder, and requests carrying a reply or handler pass it to the matching answer
 * member. deliverNotification also keeps a copy of each notification in sent_, guarded by
 * sentMutex_, so deliveredNotificationsSent can read it from any thread. retained() returns this
 * object as a HelperAppNotification pointer, owning only when the fake is already held by a shared
 * pointer.
 */
#include "quillet/testing/FakeHelperAppNotification.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeHelperAppNotification::FakeHelperAppNotification(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeHelperAppNotification::scheduledNotifications(NotificationsReply reply) {
  recorder.record("scheduledNotifications");
  // Scheduled and delivered notification queries share NotificationsReply but are answered through
  // separate members.
  scheduledNotificationsAnswer.handle(std::move(reply));
}

void FakeHelperAppNotification::scheduleNotification(
    const common::SecureUserNotification& notification) {
  recorder.record("scheduleNotification", {recordedValue(notification)});
}

void FakeHelperAppNotification::removeOldNotificationsWithIdentifier(
    const std::optional<std::string>& identifier, const std::string& prefix, bool terminate,
    Reply completion) {
  // identifier, prefix and terminate are logged and the reply goes to its answer member; nothing
  // is removed, as the fake holds no scheduled list.
  recorder.record("removeOldNotificationsWithIdentifier",
                  {recordedValue(identifier), recordedValue(prefix), recordedValue(terminate)});
  removeOldNotificationsWithIdentifierAnswer.handle(std::move(completion));
}

void FakeHelperAppNotification::removeScheduledNotification(
    const common::SecureUserNotification& notification) {
  recorder.record("removeScheduledNotification", {recordedValue(notification)});
}

void FakeHelperAppNotification::deliveredNotifications(NotificationsReply reply) {
  recorder.record("deliveredNotifications");
  deliveredNotificationsAnswer.handle(std::move(reply));
}

void FakeHelperAppNotification::deliverNotification(
    const common::SecureUserNotification& notification) {
  {
    // The copy is stored under sentMutex_, and the lock is released before recording, so recorder
    // is never called while sentMutex_ is held.
    std::lock_guard lock(sentMutex_);
    sent_.push_back(notification);
  }
  recorder.record("deliverNotification", {recordedValue(notification)});
}

std::vector<common::SecureUserNotification> FakeHelperAppNotification::deliveredNotificationsSent()
    const {
  // Returns a copy taken under the lock, so the caller's vector does not change when more
  // notifications arrive.
  std::lock_guard lock(sentMutex_);
  return sent_;
}

void FakeHelperAppNotification::removeDeliveredNotification(
    const common::SecureUserNotification& notification) {
  // Removing does not touch sent_; deliveredNotificationsSent still lists a notification after
  // removeDeliveredNotification or removeAllDeliveredNotifications.
  recorder.record("removeDeliveredNotification", {recordedValue(notification)});
}

void FakeHelperAppNotification::removeAllDeliveredNotifications() {
  recorder.record("removeAllDeliveredNotifications");
}

std::shared_ptr<HelperAppNotification> FakeHelperAppNotification::retained() {
  // weak_from_this locks only when a shared pointer already owns this fake; that owning pointer is
  // returned, so the caller keeps the fake alive.
  if (auto self = weak_from_this().lock()) return self;
  // Otherwise the aliasing constructor with an empty owner gives a pointer to this with no control
  // block. It does not keep the fake alive and must not outlive it.
  return std::shared_ptr<HelperAppNotification>(std::shared_ptr<void>(), this);
}

void FakeHelperAppNotification::error(const platform::Error& error) {
  recorder.record("error", {recordedValue(error)});
}

void FakeHelperAppNotification::locationListRefreshed(const Dictionary& locationList) {
  recorder.record("locationListRefreshed", {recordedValue(locationList)});
}

void FakeHelperAppNotification::manageFavorites() { recorder.record("manageFavorites"); }

void FakeHelperAppNotification::openPreferencesWithHash(const std::optional<std::string>& hash) {
  recorder.record("openPreferencesWithHash", {recordedValue(hash)});
}

void FakeHelperAppNotification::openSpeedTest() { recorder.record("openSpeedTest"); }

void FakeHelperAppNotification::networkDiagnosticsProgress(const Dictionary& progress) {
  recorder.record("networkDiagnosticsProgress", {recordedValue(progress)});
}

void FakeHelperAppNotification::processInfoArguments(ArgumentsReply reply) {
  recorder.record("processInfoArguments");
  processInfoArgumentsAnswer.handle(std::move(reply));
}

void FakeHelperAppNotification::recommendedLocationsInvalidated() {
  recorder.record("recommendedLocationsInvalidated");
}

void FakeHelperAppNotification::setCrashReporterDisabledByRemoteConfiguration(bool disabled) {
  // Only logged; this fake has no crash-reporting switch to change.
  recorder.record("setCrashReporterDisabledByRemoteConfiguration", {recordedValue(disabled)});
}

void FakeHelperAppNotification::setLocationHashForMainWindow(const std::string& hash) {
  recorder.record("setLocationHashForMainWindow", {recordedValue(hash)});
}

void FakeHelperAppNotification::speedTestResult(const Dictionary& result) {
  recorder.record("speedTestResult", {recordedValue(result)});
}

void FakeHelperAppNotification::transitionConnecting() { recorder.record("transitionConnecting"); }

void FakeHelperAppNotification::transitionConnected() { recorder.record("transitionConnected"); }

void FakeHelperAppNotification::transitionDisconnected() {
  recorder.record("transitionDisconnected");
}

void FakeHelperAppNotification::updateBanner() { recorder.record("updateBanner"); }

void FakeHelperAppNotification::userSettingChanged(const Dictionary& setting) {
  recorder.record("userSettingChanged", {recordedValue(setting)});
}

void FakeHelperAppNotification::manualAccountMigrationRequiredWithUsername(
    const std::string& username, const std::string& password) {
  // Both username and password are kept in the record as given.
  recorder.record("manualAccountMigrationRequiredWithUsername",
                  {recordedValue(username), recordedValue(password)});
}

void FakeHelperAppNotification::vpnGlobalStatusChanged(const Dictionary& status) {
  recorder.record("vpnGlobalStatusChanged", {recordedValue(status)});
}

void FakeHelperAppNotification::ypm(const std::string& url, bool nag,
                                    CloseWindowHandler closeWindowHandler) {
  recorder.record("ypm", {recordedValue(url), recordedValue(nag)});
  // url and nag are logged, and the close-window handler is handed to ypmCloseWindowHandler rather
  // than called.
  ypmCloseWindowHandler.handle(std::move(closeWindowHandler));
}

}  // namespace quillet::testing
