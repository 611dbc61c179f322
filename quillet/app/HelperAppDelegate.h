#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/OnceGuard.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/workspace/Application.h"
#include "platform/workspace/ApplicationDelegate.h"
#include "platform/workspace/Workspace.h"
#include "quillet/contracts/ConnectionRulesDelegate.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/contracts/PyrelLocalProxy.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/contracts/StatusBarController.h"
#include "quillet/contracts/StatusBarControllerDelegate.h"

namespace quillet::app {

// The agent's application delegate: starts the agent once the application finished
// launching (composition root, command-line modes, menu bar, XPC listener, first-run
// steps), ends it through the terminate handshake or the main application's request,
// launches the main application, and serves the status menu's commands.
//
// The life-cycle calls and the menu commands come on the main queue. The operations of
// the HelperAppDelegate contract may come from other rooms' queues; the collaborators
// they read are guarded by `mutex_`.
class HelperAppDelegate final : public quillet::HelperAppDelegate,
                                public platform::ApplicationDelegate,
                                public StatusBarControllerDelegate,
                                public ConnectionRulesDelegate,
                                public platform::appkit::ActionTarget,
                                public std::enable_shared_from_this<HelperAppDelegate> {
 public:
  // Who asked for the tutorial: its own menu item opens it every time, anything else
  // only while it was never shown.
  enum class TutorialSender { none, menu, menuItem };

  // The main application is told of its pending exit this long before the agent ends
  // after prepareForTerminate, whether or not the telemetry flush answered.
  static constexpr std::chrono::seconds kPrepareForTerminateExitDelay{10};
  // A standalone installation has no installer window to close first.
  static constexpr std::chrono::seconds kStandaloneTutorialDelay{7};
  static constexpr int kQuitDisconnectReason = 1;
  static constexpr int kMenuReason = 130;
  static constexpr int kMenuChangeIpReason = 134;
  // The remote configuration's "Common" entry of the crash-reporting service.
  static constexpr const char* kCrashReportingConfigurationKey = "CrashReporting";

  struct Dependencies {
    // Builds the composition root when none is published yet (the first launch).
    std::function<std::shared_ptr<ServiceContainer>()> makeContainer;
    std::shared_ptr<platform::Application> application;
    std::shared_ptr<platform::Workspace> workspace;
    // The application's main queue; its clock times the tutorial, the debug hook and
    // the exit after prepareForTerminate.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The agent's own bundle.
    std::shared_ptr<const platform::Bundle> bundle;
    std::shared_ptr<PyrelLocalProxy> urlProxy;
    std::shared_ptr<StatusBarController> statusBarController;
    // Where the remote configuration announces its updates.
    platform::NotificationCenter* notificationCenter =
        &platform::NotificationCenter::defaultCenter();
    // The process's arguments, the executable's among them.
    std::vector<std::string> arguments;
    // The running executable; nothing when it cannot be told.
    std::optional<std::string> executablePath;
    // The effective user is root.
    bool runsAsRoot = false;
    // Standard output and the end of the process; the program's own when empty.
    std::function<void(std::string_view text)> writeStandardOutput;
    std::function<void(int status)> exit;
  };

  // Made once by the program's main, which owns it; also the process's shared
  // instance from then on.
  static std::shared_ptr<HelperAppDelegate> create(Dependencies dependencies);
  // Whether the process's `arguments` ask for a command-line mode ("vpnname",
  // "ypmQuery"), which prints its one line and exits.
  static bool asksCommandLineMode(const std::vector<std::string>& arguments);
  ~HelperAppDelegate() override;
  HelperAppDelegate(const HelperAppDelegate&) = delete;
  HelperAppDelegate& operator=(const HelperAppDelegate&) = delete;

  // ApplicationDelegate
  void applicationDidFinishLaunching(const platform::Notification& notification) override;
  platform::TerminateReply applicationShouldTerminate(platform::Application& application) override;
  void applicationWillTerminate(const platform::Notification& notification) override;

  // HelperAppDelegate
  platform::OptionalError launchMainApp() override;
  platform::OptionalError launchMainApp(bool newInstance,
                                        const std::vector<std::string>& arguments) override;
  platform::OptionalError launchMainAppAsTaskWithArguments(
      const std::vector<std::string>& arguments, LaunchCompletion completion,
      TerminationHandler onTermination) override;
  std::int32_t installationType() const override;
  bool logDebug() const override;
  bool debugYPM() const override { return debugYPM_.load(); }
  std::optional<platform::PropertyValue> ppiId() const override;
  void openMainAppWithHash(const std::optional<std::string>& hash) override;
  // Also the connection rules' request.
  void openPreferences() override;
  void openPreferencesWithHash(const std::optional<std::string>& hash) override;
  void loginAccount() override;
  void optimalLocationRefreshCache() override;
  // The status menu's account entry is connected to the delegate itself:
  // "loginAccount:" is its one action.
  bool performAction(const std::string& action, platform::appkit::ActionSender& sender) override;
  void prepareForTerminate(std::function<void()> completion) override;
  std::shared_ptr<StatusBarController> statusBarController() const override;

  // StatusBarControllerDelegate
  void statusBarConnect() override;
  void statusBarQuickAccessWithLocation(std::shared_ptr<const HLCLocation> location,
                                        std::string source) override;
  void statusBarDisconnect() override;
  bool statusBarDebug() const override { return debugYPM(); }
  void statusBarMenuWillOpen() override;
  void statusBarOpenABTestsDebugWindow() override;
  void statusBarOpenMainAppWindow() override;
  void statusBarManageFavorites() override;
  void statusBarOpenPreferences() override;
  void statusBarQuit() override;
  void statusBarChangeIpAddress() override;
  void statusBarOpenSpeedTest() override;

  // Ends the agent when its executable is gone or lies in the trash.
  void checkConsistency();
  // Serves the bundle's resources under "https://<ResourcesBaseUrl>".
  void setupURLProxy();
  // The remote configuration changed: follows its crash-reporting switch.
  void herrikConfigurationChanged();
  bool shouldOpenTutorial() const;
  void openTutorial(TutorialSender sender);

  // The main application's bundle, which holds the agent's four folders down.
  std::string mainAppPath() const;
  static std::string mainAppPathOf(const std::string& agentBundlePath);
  std::shared_ptr<ServiceContainer> serviceContainer() const;
  std::shared_ptr<XpcListener> xpcListener() const;

 private:
  explicit HelperAppDelegate(Dependencies dependencies);

  void printYpmQueryAndTerminate(const std::shared_ptr<ServiceContainer>& container);
  void printVpnNameAndTerminate(const std::shared_ptr<ServiceContainer>& container);
  void logVersion(const ServiceContainer& container) const;
  void wireControllerCallbacks(const std::shared_ptr<ServiceContainer>& container);
  void scheduleDebugCrash();
  void runFirstRunSteps(const std::shared_ptr<ServiceContainer>& container);
  bool vpnConnected() const;
  // Every way out ends a connected VPN first; `finalStep` then runs on the main queue.
  void disconnectThen(std::function<void()> finalStep);
  // Records a menu click ("Click" in the "MenuBar" view).
  void trackClick(std::string category, std::optional<std::string> label) const;
  void quitSequence();
  // The refusal of a launch while the agent runs as root, logged; nothing otherwise.
  platform::OptionalError refuseLaunchAsRoot(std::string_view method,
                                             const std::vector<std::string>* arguments) const;
  const platform::Result<std::string>& mainAppExecutable();
  std::shared_ptr<platform::UserDefaults> suiteDefaults() const;
  bool hasArgument(std::string_view argument) const;

  const Dependencies dependencies_;
  std::atomic<bool> debugYPM_{false};

  mutable std::mutex mutex_;
  // Guarded by mutex_: set while launching, the listener dropped at termination.
  std::shared_ptr<ServiceContainer> container_;
  std::shared_ptr<platform::UserDefaults> suiteDefaults_;
  std::shared_ptr<XpcListener> xpcListener_;

  // Main queue only.
  platform::NotificationCenter::Registration herrikObservation_;
  std::shared_ptr<platform::DispatchQueue> quitQueue_;

  platform::OnceGuard executableOnce_;
  std::optional<platform::Result<std::string>> mainAppExecutable_;  // written once
  const std::shared_ptr<platform::DispatchQueue> taskQueue_;
};

}  // namespace quillet::app
