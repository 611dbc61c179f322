/*
 * Declares the agent-side HelperAppNotification that forwards over a connection. The constructor
 * takes a RemoteProxy by move. Every override is implemented by building one message from its
 * arguments. retained hands out a separate shared object built from the same proxy value.
 */
#pragma once

#include <memory>

#include "platform/xpc/RemoteProxy.h"
#include "quillet/contracts/HelperAppNotification.h"

namespace quillet {

// The main application's callbacks as seen from the agent: each call becomes one
// message on the connection behind `proxy`. A reply that comes back malformed is
// dropped, so the caller's reply block then never runs, as when the peer never answers.
class HelperAppNotificationProxy final : public HelperAppNotification {
 public:
  // Moves the proxy in; the object keeps no other state, so all of its behaviour goes through
  // proxy_.
  explicit HelperAppNotificationProxy(platform::xpc::RemoteProxy proxy)
      : proxy_(std::move(proxy)) {}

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

  // Returns a fresh heap object built from proxy_, so the caller can keep it past the lifetime of
  // this one; both send over whatever proxy_ refers to.
  std::shared_ptr<HelperAppNotification> retained() override {
    return std::make_shared<HelperAppNotificationProxy>(proxy_);
  }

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

 private:
  // Shared by every call that expects no answer; the default empty array serves the selectors
  // without arguments, such as transitionConnected.
  void send(std::string_view method, platform::PropertyValue::Array arguments = {});

  // Used both by send and by the reply-taking calls, which call it directly.
  platform::xpc::RemoteProxy proxy_;
};

}  // namespace quillet
