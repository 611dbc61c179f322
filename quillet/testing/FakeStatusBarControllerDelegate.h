/*
 * Declares a fake delegate whose command methods each leave a recorder entry, while setDebug lets
 * a test choose what statusBarDebug reports.
 */
#pragma once

#include <atomic>

#include "quillet/contracts/StatusBarControllerDelegate.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every command.
class FakeStatusBarControllerDelegate : public StatusBarControllerDelegate {
 public:
  FakeStatusBarControllerDelegate() = default;

  // Test-only and not recorded. The atomic flag lets it be flipped while another thread queries
  // statusBarDebug.
  void setDebug(bool debug) { debug_ = debug; }

  void statusBarConnect() override;
  void statusBarQuickAccessWithLocation(std::shared_ptr<const HLCLocation> location,
                                        std::string source) override;
  void statusBarDisconnect() override;
  bool statusBarDebug() const override;
  void statusBarMenuWillOpen() override;
  void statusBarOpenABTestsDebugWindow() override;
  void statusBarOpenMainAppWindow() override;
  void statusBarManageFavorites() override;
  void statusBarOpenPreferences() override;
  void statusBarQuit() override;
  void statusBarChangeIpAddress() override;
  void statusBarOpenSpeedTest() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  // Starts false, so statusBarDebug reports false until setDebug(true).
  std::atomic<bool> debug_ = false;
};

}  // namespace quillet::testing
