#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

class StatusBarController;

// What other rooms ask of the application delegate: starting and showing the main
// application, and the menu actions they trigger without the menu.
class HelperAppDelegate {
 public:
  using LaunchCompletion = std::function<void(pid_t pid)>;
  using TerminationHandler = std::function<void(int exitStatus)>;

  virtual ~HelperAppDelegate() = default;

  // The three launches refuse to start the main application from an agent that runs as
  // root (a root-owned main application would be the user's to answer for) and answer
  // that refusal, or the workspace's failure, as their error; nothing when started.
  // Shows the main application, launching it when it does not run.
  virtual platform::OptionalError launchMainApp() = 0;
  // Launches the main application with `arguments`; a new instance when `newInstance`.
  virtual platform::OptionalError launchMainApp(bool newInstance,
                                                const std::vector<std::string>& arguments) = 0;
  // Runs the main application's executable as a child; both blocks may be empty.
  virtual platform::OptionalError launchMainAppAsTaskWithArguments(
      const std::vector<std::string>& arguments, LaunchCompletion completion,
      TerminationHandler onTermination) = 0;
  // How the product was installed; 1 is a standalone installation.
  virtual std::int32_t installationType() const = 0;
  // Whether debug logging is on; web view hosts, the timeline and the toaster follow it.
  virtual bool logDebug() const = 0;
  // Whether in-product messaging is being debugged (the suite key "DebugYPM"); its own
  // log lines follow it.
  virtual bool debugYPM() const = 0;
  // The value kept under "ppiId" in the suite settings; nothing before the delegate has
  // its settings.
  virtual std::optional<platform::PropertyValue> ppiId() const = 0;

  virtual void openMainAppWithHash(const std::optional<std::string>& hash) = 0;
  virtual void openPreferences() = 0;
  virtual void openPreferencesWithHash(const std::optional<std::string>& hash) = 0;
  // Opens the main application's sign-in page.
  virtual void loginAccount() = 0;
  virtual void statusBarOpenSpeedTest() = 0;
  virtual void statusBarChangeIpAddress() = 0;
  // Refreshes the optimal locations unless connected.
  virtual void optimalLocationRefreshCache() = 0;
  // Ends the agent; the completion may be empty.
  virtual void prepareForTerminate(std::function<void()> completion) = 0;

  virtual std::shared_ptr<StatusBarController> statusBarController() const = 0;
};

}  // namespace quillet
