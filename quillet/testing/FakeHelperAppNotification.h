#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/HelperAppNotification.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A main application that records the callbacks it receives. Records every call in `recorder`;
// completions wait for the test (see ScriptedCompletion) and are answered on the queue given at
// construction, else on the answering thread.
class FakeHelperAppNotification final
    : public HelperAppNotification,
      public std::enable_shared_from_this<FakeHelperAppNotification> {
 public:
  explicit FakeHelperAppNotification(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void scheduledNotifications(NotificationsReply reply) override;
  void scheduleNotification(const common::SecureUserNotification& notification) override;
  void removeOldNotificationsWithIdentifier(const std::optional<std::string>& identifier,
                                            const std::string& prefix, bool terminate,
                                            Reply completion) override;
  void removeScheduledNotification(const common::SecureUserNotification& notification) override;
  void deliveredNotifications(NotificationsReply reply) override;
  void deliverNotification(const common::SecureUserNotification& notification) override;
  void removeDeliveredNotification(const common::SecureUserNotification& notification) override;
  void removeAllDeliveredNotifications() override;
  // This fake itself; not owning when the fake is not held by a shared pointer.
  std::shared_ptr<HelperAppNotification> retained() override;
  void error(const platform::Error& error) override;
  void locationListRefreshed(const Dictionary& locationList) override;
  void manageFavorites() override;
  void openPreferencesWithHash(const std::optional<std::string>& hash) override;
  void openSpeedTest() override;
  void networkDiagnosticsProgress(const Dictionary& progress) override;
  void processInfoArguments(ArgumentsReply reply) override;
  void recommendedLocationsInvalidated() override;
  void setCrashReporterDisabledByRemoteConfiguration(bool disabled) override;
  void setLocationHashForMainWindow(const std::string& hash) override;
  void speedTestResult(const Dictionary& result) override;
  void transitionConnecting() override;
  void transitionConnected() override;
  void transitionDisconnected() override;
  void updateBanner() override;
  void userSettingChanged(const Dictionary& setting) override;
  void manualAccountMigrationRequiredWithUsername(const std::string& username,
                                                  const std::string& password) override;
  void vpnGlobalStatusChanged(const Dictionary& status) override;
  void ypm(const std::string& url, bool nag, CloseWindowHandler closeWindowHandler) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // Every notification given to deliverNotification, whole, in order.
  std::vector<common::SecureUserNotification> deliveredNotificationsSent() const;

  ScriptedCompletion<NotificationsReply> scheduledNotificationsAnswer{recorder};
  ScriptedCompletion<Reply> removeOldNotificationsWithIdentifierAnswer{recorder};
  ScriptedCompletion<NotificationsReply> deliveredNotificationsAnswer{recorder};
  ScriptedCompletion<ArgumentsReply> processInfoArgumentsAnswer{recorder};
  ScriptedCompletion<CloseWindowHandler> ypmCloseWindowHandler{recorder};

 private:
  mutable std::mutex sentMutex_;
  std::vector<common::SecureUserNotification> sent_;
};

}  // namespace quillet::testing
