#include "quillet/testing/FakeYPMActions.h"

#include <utility>

namespace quillet::testing {

void FakeYPMActions::setCurrentUrl(std::string url) {
  std::lock_guard lock(mutex_);
  currentUrl_ = std::move(url);
}

YPMActions::CloseWindowHandler FakeYPMActions::closeWindowHandler() const {
  std::lock_guard lock(mutex_);
  return closeWindowHandler_;
}

YPMActions::OrderFrontHandler FakeYPMActions::orderFrontHandler() const {
  std::lock_guard lock(mutex_);
  return orderFrontHandler_;
}

void FakeYPMActions::closeWindow() { record("closeWindow"); }
void FakeYPMActions::connect() { record("connect"); }

std::string FakeYPMActions::currentUrl() const {
  std::lock_guard lock(mutex_);
  return currentUrl_;
}

void FakeYPMActions::disableGeorestrictedToaster() { record("disableGeorestrictedToaster"); }
void FakeYPMActions::disableSensitiveToaster() { record("disableSensitiveToaster"); }
bool FakeYPMActions::isMenubarIconVisible() const { return menubarIconVisible_; }
void FakeYPMActions::loginAccount() { record("loginAccount"); }
void FakeYPMActions::orderFrontMainWindow() { record("orderFrontMainWindow"); }
void FakeYPMActions::openPreferences() { record("openPreferences"); }

void FakeYPMActions::openPreferencesWithHash(std::string hash) {
  record("openPreferencesWithHash", {std::move(hash)});
}

void FakeYPMActions::trustSSIDs() { record("trustSSIDs"); }

void FakeYPMActions::navigateInProgram(std::string url) {
  record("navigateInProgram", {std::move(url)});
}

void FakeYPMActions::navigateInBrowser(std::string url) {
  record("navigateInBrowser", {std::move(url)});
}

void FakeYPMActions::openToaster(std::string url) { record("openToaster", {std::move(url)}); }

void FakeYPMActions::openToaster(std::string url, std::int64_t forceDisplayAfter) {
  record("openToaster", {std::move(url), forceDisplayAfter});
}

void FakeYPMActions::openNag(std::string url) { record("openNag", {std::move(url)}); }

void FakeYPMActions::setCloseWindowHandler(CloseWindowHandler handler) {
  record("setCloseWindowHandler", {static_cast<bool>(handler)});
  std::lock_guard lock(mutex_);
  closeWindowHandler_ = std::move(handler);
}

void FakeYPMActions::setOrderFrontHandler(OrderFrontHandler handler) {
  record("setOrderFrontHandler", {static_cast<bool>(handler)});
  std::lock_guard lock(mutex_);
  orderFrontHandler_ = std::move(handler);
}

}  // namespace quillet::testing
