#include "quillet/testing/FakeStatusBarControllerDelegate.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

void FakeStatusBarControllerDelegate::statusBarConnect() { record("statusBarConnect"); }

void FakeStatusBarControllerDelegate::statusBarQuickAccessWithLocation(
    std::shared_ptr<const HLCLocation> location, std::string source) {
  record("statusBarQuickAccessWithLocation", {recordedValue(location), std::move(source)});
}

void FakeStatusBarControllerDelegate::statusBarDisconnect() { record("statusBarDisconnect"); }
bool FakeStatusBarControllerDelegate::statusBarDebug() const { return debug_; }
void FakeStatusBarControllerDelegate::statusBarMenuWillOpen() { record("statusBarMenuWillOpen"); }

void FakeStatusBarControllerDelegate::statusBarOpenABTestsDebugWindow() {
  record("statusBarOpenABTestsDebugWindow");
}

void FakeStatusBarControllerDelegate::statusBarOpenMainAppWindow() {
  record("statusBarOpenMainAppWindow");
}

void FakeStatusBarControllerDelegate::statusBarManageFavorites() {
  record("statusBarManageFavorites");
}

void FakeStatusBarControllerDelegate::statusBarOpenPreferences() {
  record("statusBarOpenPreferences");
}

void FakeStatusBarControllerDelegate::statusBarQuit() { record("statusBarQuit"); }

void FakeStatusBarControllerDelegate::statusBarChangeIpAddress() {
  record("statusBarChangeIpAddress");
}

void FakeStatusBarControllerDelegate::statusBarOpenSpeedTest() { record("statusBarOpenSpeedTest"); }

}  // namespace quillet::testing
