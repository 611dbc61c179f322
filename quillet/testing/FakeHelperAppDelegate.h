#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording application delegate. Records every call in `recorder`; completions wait for the test
// (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread.
class FakeHelperAppDelegate final : public HelperAppDelegate {
 public:
  explicit FakeHelperAppDelegate(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  platform::OptionalError launchMainApp() override;
  platform::OptionalError launchMainApp(bool newInstance,
                                        const std::vector<std::string>& arguments) override;
  platform::OptionalError launchMainAppAsTaskWithArguments(
      const std::vector<std::string>& arguments, LaunchCompletion completion,
      TerminationHandler onTermination) override;
  std::int32_t installationType() const override;
  bool logDebug() const override;
  bool debugYPM() const override;
  std::optional<platform::PropertyValue> ppiId() const override;
  void openMainAppWithHash(const std::optional<std::string>& hash) override;
  void openPreferences() override;
  void openPreferencesWithHash(const std::optional<std::string>& hash) override;
  void loginAccount() override;
  void statusBarOpenSpeedTest() override;
  void statusBarChangeIpAddress() override;
  void optimalLocationRefreshCache() override;
  void prepareForTerminate(std::function<void()> completion) override;
  std::shared_ptr<StatusBarController> statusBarController() const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<LaunchCompletion> launchMainAppAsTaskWithArgumentsAnswer{recorder};
  ScriptedCompletion<TerminationHandler> launchMainAppAsTaskWithArgumentsOnTermination{recorder};
  ScriptedCompletion<std::function<void()>> prepareForTerminateAnswer{recorder};
  // What the three launches answer.
  platform::OptionalError launchError{};
  // What the getters answer.
  std::int32_t installationTypeValue{};
  bool logDebugValue{};
  bool debugYPMValue{};
  std::optional<platform::PropertyValue> ppiIdValue{};
  std::shared_ptr<StatusBarController> statusBarControllerValue{};
};

}  // namespace quillet::testing
