/*
 * Declares a page-actions fake with test-side setters and getters alongside the interface
 * overrides. Every action call goes to `recorder`, while state reads come from the private fields.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "quillet/contracts/YPMActions.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every page action and keeps the handlers it is given.
class FakeYPMActions : public YPMActions {
 public:
  FakeYPMActions() = default;

  // Test-only: sets the value currentUrl() will return; the call is not recorded.
  void setCurrentUrl(std::string url);
  void setMenubarIconVisible(bool visible) { menubarIconVisible_ = visible; }
  // Test-only: reads back the handlers last installed through the set...Handler overrides.
  CloseWindowHandler closeWindowHandler() const;
  OrderFrontHandler orderFrontHandler() const;

  void closeWindow() override;
  void connect() override;
  std::string currentUrl() const override;
  void disableGeorestrictedToaster() override;
  void disableSensitiveToaster() override;
  bool isMenubarIconVisible() const override;
  void loginAccount() override;
  void orderFrontMainWindow() override;
  void openPreferences() override;
  void openPreferencesWithHash(std::string hash) override;
  void trustSSIDs() override;
  void navigateInProgram(std::string url) override;
  void navigateInBrowser(std::string url) override;
  void openToaster(std::string url) override;
  void openToaster(std::string url, std::int64_t forceDisplayAfter) override;
  void openNag(std::string url) override;
  void setCloseWindowHandler(CloseWindowHandler handler) override;
  void setOrderFrontHandler(OrderFrontHandler handler) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  // Guards currentUrl_ and both handlers; mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::string currentUrl_;
  // Atomic instead of mutex-guarded, since its setter and getter are each a single load or store.
  std::atomic<bool> menubarIconVisible_ = false;
  CloseWindowHandler closeWindowHandler_;
  OrderFrontHandler orderFrontHandler_;
};

}  // namespace quillet::testing
