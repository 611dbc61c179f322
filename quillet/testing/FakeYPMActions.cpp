/*
 * Records each page action by name with its arguments. It stores the current address and the two
 * handlers under a mutex, so tests can read back what the code under test installed. The menu-bar
 * flag is atomic and is read without the mutex.
 */
#include "quillet/testing/FakeYPMActions.h"

#include <utility>

namespace quillet::testing {

void FakeYPMActions::setCurrentUrl(std::string url) {
  std::lock_guard lock(mutex_);
  currentUrl_ = std::move(url);
}

// Returns a copy taken under the lock, so the test can call the handler after the lock is
// released.
YPMActions::CloseWindowHandler FakeYPMActions::closeWindowHandler() const {
  std::lock_guard lock(mutex_);
  return closeWindowHandler_;
}

YPMActions::OrderFrontHandler FakeYPMActions::orderFrontHandler() const {
  std::lock_guard lock(mutex_);
  return orderFrontHandler_;
}

void FakeYPMActions::closeWindow() { recorder.record("closeWindow"); }
void FakeYPMActions::connect() { recorder.record("connect"); }

std::string FakeYPMActions::currentUrl() const {
  std::lock_guard lock(mutex_);
  return currentUrl_;
}

void FakeYPMActions::disableGeorestrictedToaster() {
  recorder.record("disableGeorestrictedToaster");
}
void FakeYPMActions::disableSensitiveToaster() { recorder.record("disableSensitiveToaster"); }
// Reads the atomic flag directly, and setMenubarIconVisible writes it without the mutex as well.
bool FakeYPMActions::isMenubarIconVisible() const { return menubarIconVisible_; }
void FakeYPMActions::loginAccount() { recorder.record("loginAccount"); }
void FakeYPMActions::orderFrontMainWindow() { recorder.record("orderFrontMainWindow"); }
void FakeYPMActions::openPreferences() { recorder.record("openPreferences"); }

void FakeYPMActions::openPreferencesWithHash(std::string hash) {
  recorder.record("openPreferencesWithHash", {std::move(hash)});
}

void FakeYPMActions::trustSSIDs() { recorder.record("trustSSIDs"); }

void FakeYPMActions::navigateInProgram(std::string url) {
  recorder.record("navigateInProgram", {std::move(url)});
}

void FakeYPMActions::navigateInBrowser(std::string url) {
  recorder.record("navigateInBrowser", {std::move(url)});
}

void FakeYPMActions::openToaster(std::string url) {
  recorder.record("openToaster", {std::move(url)});
}

// Shares its recorded name with the one-argument overload; the number of recorded arguments tells
// the two apart.
void FakeYPMActions::openToaster(std::string url, std::int64_t forceDisplayAfter) {
  recorder.record("openToaster", {std::move(url), forceDisplayAfter});
}

void FakeYPMActions::openNag(std::string url) { recorder.record("openNag", {std::move(url)}); }

void FakeYPMActions::setCloseWindowHandler(CloseWindowHandler handler) {
  // Records only whether the handler is non-empty. This happens before the lock is taken, so the
  // recorder is never called with the mutex held.
  recorder.record("setCloseWindowHandler", {static_cast<bool>(handler)});
  std::lock_guard lock(mutex_);
  closeWindowHandler_ = std::move(handler);
}

void FakeYPMActions::setOrderFrontHandler(OrderFrontHandler handler) {
  recorder.record("setOrderFrontHandler", {static_cast<bool>(handler)});
  std::lock_guard lock(mutex_);
  orderFrontHandler_ = std::move(handler);
}

}  // namespace quillet::testing
