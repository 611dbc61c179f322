#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/frameworks/CrashReports/CrashManagerDelegate.h"
#include "platform/frameworks/CrashReports/CrashReportManager.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/CrashReporting.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/core/HlmLogger.h"

namespace quillet::core {

// Starts the crash-reporting service and keeps its crash collection on while neither
// the user nor the remote configuration switched it off. The service is started on the
// first enable, never before and never twice, and never stopped: switching off only
// disables its crash manager. A report's application log is a header naming the
// installation and the preferred localization, then the tail of the agent's log.
class CrashReporting final : public quillet::CrashReporting,
                             public platform::frameworks::crashreports::CrashManagerDelegate,
                             public std::enable_shared_from_this<CrashReporting> {
 public:
  using CrashReportManager = platform::frameworks::crashreports::CrashReportManager;

  static constexpr const char* kDisabledByUserKey = "crashReportingDisabledByUser";
  static constexpr const char* kDisabledByRemoteConfigurationKey =
      "crashReportingDisabledByRemoteConfiguration";
  // How much of the agent's log goes with a report.
  static constexpr std::int64_t kLogTailMessages = 10000;

  // Made through a shared pointer since the service holds it as its delegate. Enables
  // crash reporting unless a setting disables it. `preferredLocalizations` are the
  // application bundle's, best first; `manager` gives the service's manager on first
  // use (the shared one by default).
  static std::shared_ptr<CrashReporting> create(
      std::shared_ptr<platform::UserDefaults> defaults, std::string identifier,
      std::shared_ptr<const IdentityProviding> identity, std::shared_ptr<const HlmLogger> logger,
      std::vector<std::string> preferredLocalizations,
      std::function<std::shared_ptr<CrashReportManager>()> manager = CrashReportManager::shared);

  bool disabledByUser() const override;
  void setDisabledByUser(bool disabled) override;
  bool disabledByRemoteConfiguration() const override;
  void setDisabledByRemoteConfiguration(bool disabled) override;

  std::string applicationLogForCrashManager() override;

  // The first line of the application log, with its line feed.
  static std::string logHeader(const platform::Uuid& installationIdentifier,
                               const std::vector<std::string>& preferredLocalizations);

 private:
  CrashReporting(std::shared_ptr<platform::UserDefaults> defaults, std::string identifier,
                 std::shared_ptr<const IdentityProviding> identity,
                 std::shared_ptr<const HlmLogger> logger,
                 std::vector<std::string> preferredLocalizations,
                 std::function<std::shared_ptr<CrashReportManager>()> manager);

  // Decides from both switches, then stores `disabled` under `key` if it changed.
  void setSwitch(const char* key, bool disabled, const char* otherKey);
  // Both with mutex_ held.
  void enableLocked();
  void disableLocked();

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::string identifier_;
  const std::shared_ptr<const IdentityProviding> identity_;
  const std::shared_ptr<const HlmLogger> logger_;
  const std::vector<std::string> preferredLocalizations_;
  const std::function<std::shared_ptr<CrashReportManager>()> sharedManager_;
  // Serializes the start and the switches, which the XPC and configuration threads set.
  std::mutex mutex_;
  // Set, configured and started on the first enable.
  std::shared_ptr<CrashReportManager> manager_;
};

}  // namespace quillet::core
