/*
 * Plays the application delegate in tests. Each action is logged in recorder, launches return the
 * scripted launchError, and getters return public *Value fields without logging. The two launch
 * callbacks and the termination completion go to answer members.
 */
#include "quillet/testing/FakeHelperAppDelegate.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeHelperAppDelegate::FakeHelperAppDelegate(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Both synchronous launch overloads log under distinct selector-style names and return launchError
// as is; an empty launchError reports no error.
platform::OptionalError FakeHelperAppDelegate::launchMainApp() {
  recorder.record("launchMainApp:");
  return launchError;
}

platform::OptionalError FakeHelperAppDelegate::launchMainApp(
    bool newInstance, const std::vector<std::string>& arguments) {
  recorder.record("launchMainApp:arguments:",
                  {recordedValue(newInstance), recordedValue(arguments)});
  return launchError;
}

platform::OptionalError FakeHelperAppDelegate::launchMainAppAsTaskWithArguments(
    const std::vector<std::string>& arguments, LaunchCompletion completion,
    TerminationHandler onTermination) {
  recorder.record("launchMainAppAsTaskWithArguments", {recordedValue(arguments)});
  // With launchError set, the call fails at once and neither callback is handed over, so those
  // answer members receive nothing for this call.
  if (launchError) return launchError;
  // On success the launch completion is handed over before the termination handler, each to its
  // own member.
  launchMainAppAsTaskWithArgumentsAnswer.handle(std::move(completion));
  launchMainAppAsTaskWithArgumentsOnTermination.handle(std::move(onTermination));
  return std::nullopt;
}

// Getters are not logged, so a test cannot see how often they were read.
std::int32_t FakeHelperAppDelegate::installationType() const { return installationTypeValue; }

bool FakeHelperAppDelegate::logDebug() const { return logDebugValue; }

bool FakeHelperAppDelegate::debugYPM() const { return debugYPMValue; }

std::optional<platform::PropertyValue> FakeHelperAppDelegate::ppiId() const { return ppiIdValue; }

void FakeHelperAppDelegate::openMainAppWithHash(const std::optional<std::string>& hash) {
  recorder.record("openMainAppWithHash", {recordedValue(hash)});
}

void FakeHelperAppDelegate::openPreferences() { recorder.record("openPreferences"); }

void FakeHelperAppDelegate::openPreferencesWithHash(const std::optional<std::string>& hash) {
  recorder.record("openPreferencesWithHash", {recordedValue(hash)});
}

void FakeHelperAppDelegate::loginAccount() { recorder.record("loginAccount"); }

void FakeHelperAppDelegate::statusBarOpenSpeedTest() { recorder.record("statusBarOpenSpeedTest"); }

void FakeHelperAppDelegate::statusBarChangeIpAddress() {
  recorder.record("statusBarChangeIpAddress");
}

void FakeHelperAppDelegate::optimalLocationRefreshCache() {
  recorder.record("optimalLocationRefreshCache");
}

void FakeHelperAppDelegate::prepareForTerminate(std::function<void()> completion) {
  recorder.record("prepareForTerminate");
  // The termination completion is handed to prepareForTerminateAnswer rather than called here.
  prepareForTerminateAnswer.handle(std::move(completion));
}

std::shared_ptr<StatusBarController> FakeHelperAppDelegate::statusBarController() const {
  return statusBarControllerValue;
}

}  // namespace quillet::testing
