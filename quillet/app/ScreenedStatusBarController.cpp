/*
 * Forwards every call to the wrapped StatusBarController. Each setter and transition then calls
 * setNeedsDisplay on the menu-bar screen, while the getters and setHlcManagerv4 only forward. The
 * inner call always comes first, so a display the screen performs sees the already changed
 * controller state. Both collaborators are shared, and the controller may be reached elsewhere,
 * where changes would not mark the screen.
 */
#include "quillet/app/ScreenedStatusBarController.h"

#include <utility>

namespace quillet::app {

// Both pointers must be non-null, because every method dereferences them without a check.
ScreenedStatusBarController::ScreenedStatusBarController(
    std::shared_ptr<StatusBarController> controller,
    std::shared_ptr<platform::appkit::MenuBarScreen> screen)
    : controller_(std::move(controller)), screen_(std::move(screen)) {}

void ScreenedStatusBarController::setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) {
  controller_->setDelegate(std::move(delegate));
  screen_->setNeedsDisplay();
}

// Unlike the other setters, this one does not mark the screen.
void ScreenedStatusBarController::setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) {
  controller_->setHlcManagerv4(std::move(hlcManager));
}

void ScreenedStatusBarController::setSuiteDefaults(
    std::shared_ptr<platform::UserDefaults> defaults) {
  controller_->setSuiteDefaults(std::move(defaults));
  screen_->setNeedsDisplay();
}

// The getters only read from the controller and never touch the screen.
bool ScreenedStatusBarController::statusItemHidden() const {
  return controller_->statusItemHidden();
}

void ScreenedStatusBarController::setStatusItemHidden(bool hidden) {
  controller_->setStatusItemHidden(hidden);
  screen_->setNeedsDisplay();
}

bool ScreenedStatusBarController::changeIpAddressEnabled() const {
  return controller_->changeIpAddressEnabled();
}

void ScreenedStatusBarController::setChangeIpAddressEnabled(bool enabled) {
  controller_->setChangeIpAddressEnabled(enabled);
  screen_->setNeedsDisplay();
}

bool ScreenedStatusBarController::quickAccessEnabled() const {
  return controller_->quickAccessEnabled();
}

void ScreenedStatusBarController::setQuickAccessEnabled(bool enabled) {
  controller_->setQuickAccessEnabled(enabled);
  screen_->setNeedsDisplay();
}

bool ScreenedStatusBarController::speedTestEnabled() const {
  return controller_->speedTestEnabled();
}

void ScreenedStatusBarController::setSpeedTestEnabled(bool enabled) {
  controller_->setSpeedTestEnabled(enabled);
  screen_->setNeedsDisplay();
}

// The location text is moved into the controller; the screen learns only that something changed,
// not what changed.
void ScreenedStatusBarController::transitionConnecting(std::string locationText) {
  controller_->transitionConnecting(std::move(locationText));
  screen_->setNeedsDisplay();
}

void ScreenedStatusBarController::transitionReconnecting(bool killSwitchActive) {
  controller_->transitionReconnecting(killSwitchActive);
  screen_->setNeedsDisplay();
}

void ScreenedStatusBarController::transitionConnected(std::optional<std::string> locationText) {
  controller_->transitionConnected(std::move(locationText));
  screen_->setNeedsDisplay();
}

void ScreenedStatusBarController::transitionDisconnecting() {
  controller_->transitionDisconnecting();
  screen_->setNeedsDisplay();
}

// Both the text and the kill-switch state go to the controller before the screen is marked, as
// with the other transitions.
void ScreenedStatusBarController::transitionDisconnected(std::string locationText,
                                                         bool killSwitchActive) {
  controller_->transitionDisconnected(std::move(locationText), killSwitchActive);
  screen_->setNeedsDisplay();
}

}  // namespace quillet::app
