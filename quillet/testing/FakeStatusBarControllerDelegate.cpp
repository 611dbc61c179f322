/*
 * Records each status-bar command as a named entry, with the location and source for quick access.
 * statusBarDebug records nothing and answers from a flag the test sets.
 */
#include "quillet/testing/FakeStatusBarControllerDelegate.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

void FakeStatusBarControllerDelegate::statusBarConnect() { recorder.record("statusBarConnect"); }

void FakeStatusBarControllerDelegate::statusBarQuickAccessWithLocation(
    std::shared_ptr<const HLCLocation> location, std::string source) {
  // The location goes in through recordedValue, while the source string is moved in directly, both
  // in one entry.
  recorder.record("statusBarQuickAccessWithLocation", {recordedValue(location), std::move(source)});
}

void FakeStatusBarControllerDelegate::statusBarDisconnect() {
  recorder.record("statusBarDisconnect");
}
// Reads the atomic flag set by setDebug. The read is not recorded, so a test cannot see how often
// it was asked.
bool FakeStatusBarControllerDelegate::statusBarDebug() const { return debug_; }
void FakeStatusBarControllerDelegate::statusBarMenuWillOpen() {
  recorder.record("statusBarMenuWillOpen");
}

void FakeStatusBarControllerDelegate::statusBarOpenABTestsDebugWindow() {
  recorder.record("statusBarOpenABTestsDebugWindow");
}

void FakeStatusBarControllerDelegate::statusBarOpenMainAppWindow() {
  recorder.record("statusBarOpenMainAppWindow");
}

void FakeStatusBarControllerDelegate::statusBarManageFavorites() {
  recorder.record("statusBarManageFavorites");
}

void FakeStatusBarControllerDelegate::statusBarOpenPreferences() {
  recorder.record("statusBarOpenPreferences");
}

void FakeStatusBarControllerDelegate::statusBarQuit() { recorder.record("statusBarQuit"); }

void FakeStatusBarControllerDelegate::statusBarChangeIpAddress() {
  recorder.record("statusBarChangeIpAddress");
}

void FakeStatusBarControllerDelegate::statusBarOpenSpeedTest() {
  recorder.record("statusBarOpenSpeedTest");
}

}  // namespace quillet::testing
