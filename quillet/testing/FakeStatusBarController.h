/*
 * Declares a fake status bar controller that keeps what it is given and records each setter and
 * transition in a public recorder. The delegate and the manager are held weakly, so the fake does
 * not extend their lifetime, while the defaults are shared. The object references share one mutex,
 * and the boolean flags are atomics starting false, so they need no lock.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "quillet/contracts/StatusBarController.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Keeps what it is given and records every call.
class FakeStatusBarController : public StatusBarController {
 public:
  // Takes no dispatch queue, so the recorder is default-constructed.
  FakeStatusBarController() = default;

  // These test-side accessors are not part of the contract (no override) and return what the
  // matching setter last stored.
  std::weak_ptr<StatusBarControllerDelegate> delegate() const;
  std::weak_ptr<HLCManagerv4> hlcManagerv4() const;
  std::shared_ptr<platform::UserDefaults> suiteDefaults() const;

  void setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) override;
  void setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) override;
  void setSuiteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override;
  bool statusItemHidden() const override;
  void setStatusItemHidden(bool hidden) override;
  bool changeIpAddressEnabled() const override;
  void setChangeIpAddressEnabled(bool enabled) override;
  bool quickAccessEnabled() const override;
  void setQuickAccessEnabled(bool enabled) override;
  bool speedTestEnabled() const override;
  void setSpeedTestEnabled(bool enabled) override;
  void transitionConnecting(std::string locationText) override;
  void transitionReconnecting(bool killSwitchActive) override;
  void transitionConnected(std::optional<std::string> locationText) override;
  void transitionDisconnecting() override;
  void transitionDisconnected(std::string locationText, bool killSwitchActive) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<StatusBarControllerDelegate> delegate_;
  std::weak_ptr<HLCManagerv4> hlcManager_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::atomic<bool> statusItemHidden_ = false;
  std::atomic<bool> changeIpAddressEnabled_ = false;
  std::atomic<bool> quickAccessEnabled_ = false;
  std::atomic<bool> speedTestEnabled_ = false;
};

}  // namespace quillet::testing
