#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/UserNotificationsProtocol.h"

namespace quillet {

// The callbacks the agent sends to a connected main application. Values are
// property-list values so they can cross the connection.
class HelperAppNotification : public UserNotificationsProtocol {
 public:
  using Dictionary = platform::PropertyValue::Dictionary;
  using ArgumentsReply = std::function<void(const std::vector<std::string>& arguments)>;
  // (close the window, code, error)
  using CloseWindowHandler =
      std::function<void(bool close, std::int64_t code, const platform::OptionalError& error)>;

  // The same remote object as a handle that may outlive the call it was given to, for
  // replies and later removals that come after the delivery block returned.
  virtual std::shared_ptr<HelperAppNotification> retained() = 0;

  virtual void error(const platform::Error& error) = 0;
  virtual void locationListRefreshed(const Dictionary& locationList) = 0;
  virtual void manageFavorites() = 0;
  virtual void openPreferencesWithHash(const std::optional<std::string>& hash) = 0;
  virtual void openSpeedTest() = 0;
  // {"progress", optionally "step"}
  virtual void networkDiagnosticsProgress(const Dictionary& progress) = 0;
  // The arguments the main application was started with.
  virtual void processInfoArguments(ArgumentsReply reply) = 0;
  virtual void recommendedLocationsInvalidated() = 0;
  virtual void setCrashReporterDisabledByRemoteConfiguration(bool disabled) = 0;
  virtual void setLocationHashForMainWindow(const std::string& hash) = 0;
  virtual void speedTestResult(const Dictionary& result) = 0;
  virtual void transitionConnecting() = 0;
  virtual void transitionConnected() = 0;
  virtual void transitionDisconnected() = 0;
  virtual void updateBanner() = 0;
  // One setting and its new value, {"AutoConnect": …} or {"KillSwitch": …}.
  virtual void userSettingChanged(const Dictionary& setting) = 0;
  // Carries the old account's password: never log it.
  virtual void manualAccountMigrationRequiredWithUsername(const std::string& username,
                                                          const std::string& password) = 0;
  virtual void vpnGlobalStatusChanged(const Dictionary& status) = 0;
  // In-product content at `url` for the main application to show.
  virtual void ypm(const std::string& url, bool nag, CloseWindowHandler closeWindowHandler) = 0;
};

}  // namespace quillet
