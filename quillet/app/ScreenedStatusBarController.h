#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/MenuBarScreen.h"
#include "quillet/contracts/StatusBarController.h"

namespace quillet::app {

// The menu-bar controller as the rest of the agent reaches it, with the screen told
// after every change it is asked for, so what the menu bar shows reaches the terminal
// of a headless agent.
class ScreenedStatusBarController final : public StatusBarController {
 public:
  ScreenedStatusBarController(std::shared_ptr<StatusBarController> controller,
                              std::shared_ptr<platform::appkit::MenuBarScreen> screen);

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

 private:
  const std::shared_ptr<StatusBarController> controller_;
  const std::shared_ptr<platform::appkit::MenuBarScreen> screen_;
};

}  // namespace quillet::app
