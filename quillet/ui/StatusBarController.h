#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "platform/appkit/MenuDelegate.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/contracts/StatusBarController.h"
#include "quillet/core/Observable.h"
#include "quillet/ui/StatusMenu.h"

namespace platform {
class Bundle;
class DispatchQueue;
class Timer;
class UserDefaults;
namespace appkit {
class Image;
class StatusBar;
class StatusItem;
}  // namespace appkit
}  // namespace platform

namespace quillet::ui {

class QuickAccessConnectAction;

// The menu-bar item and its status menu: shows the VPN state as icon and status line,
// blinks while the state changes, re-targets the connect entry, turns each menu command
// into one delegate call, and refills the quick-access submenus whenever the menu
// opens. Main thread only, except statusItemHidden(), which the XPC queue reads.
class StatusBarController final : public quillet::StatusBarController,
                                  public platform::appkit::MenuDelegate,
                                  public platform::appkit::ActionTarget,
                                  public std::enable_shared_from_this<StatusBarController> {
 public:
  struct Services {
    std::shared_ptr<platform::appkit::StatusBar> statusBar;
    // Where the icons are.
    std::shared_ptr<const platform::Bundle> bundle;
    // The main queue: menus change and the blink timer runs only there.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
  };

  // Loads the icons and wires the menu to the controller (targets, menu delegate,
  // enabled states bound to the three flags). A missing icon or entry ends the process.
  static std::shared_ptr<StatusBarController> create(StatusMenu menu, Services services);
  ~StatusBarController() override;

  void setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) override;
  void setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) override;
  void setSuiteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override;

  bool statusItemHidden() const override { return statusItemHidden_.load(); }
  void setStatusItemHidden(bool hidden) override;

  bool changeIpAddressEnabled() const override { return changeIpAddressEnabled_.value(); }
  void setChangeIpAddressEnabled(bool enabled) override {
    changeIpAddressEnabled_.setValue(enabled);
  }
  bool quickAccessEnabled() const override { return quickAccessEnabled_.value(); }
  void setQuickAccessEnabled(bool enabled) override { quickAccessEnabled_.setValue(enabled); }
  bool speedTestEnabled() const override { return speedTestEnabled_.value(); }
  void setSpeedTestEnabled(bool enabled) override { speedTestEnabled_.setValue(enabled); }

  void transitionConnecting(std::string locationText) override;
  void transitionReconnecting(bool killSwitchActive) override;
  void transitionConnected(std::optional<std::string> locationText) override;
  void transitionDisconnecting() override;
  void transitionDisconnected(std::string locationText, bool killSwitchActive) override;

  // The blink timer's action; a timer other than the current one invalidates itself.
  void blinkTimerFired(platform::Timer& timer);
  // The mode stored under "ConnectionMode" in "jsUserSettings"; "optimal" without one.
  std::string connectionMode() const;
  // Refills the quick-access submenus from the settings and the controller's lists.
  void updateQuickAccess();

  void menuWillOpen(platform::appkit::Menu& menu) override;
  bool performAction(const std::string& action, platform::appkit::ActionSender& sender) override;

  const StatusMenu& menu() const { return menu_; }
  const std::shared_ptr<platform::appkit::StatusItem>& statusItem() const { return statusItem_; }
  const std::shared_ptr<const platform::appkit::Image>& statusItemImage() const {
    return statusItemImage_;
  }
  const std::shared_ptr<const platform::appkit::Image>& statusItemAlternateImage() const {
    return statusItemAlternateImage_;
  }
  const std::optional<std::string>& lastLocation() const { return lastLocation_; }
  bool blinking() const { return iconBlinkTimer_ != nullptr; }

  // The entry ids of one settings value, "_" read as "."; empty for anything malformed.
  static std::vector<std::string> locationKeys(const std::optional<std::string>& json);

 private:
  using ImagePtr = std::shared_ptr<const platform::appkit::Image>;
  using Actions = std::vector<std::shared_ptr<QuickAccessConnectAction>>;

  StatusBarController(StatusMenu menu, Services services);
  void wire();

  ImagePtr loadImage(const std::string& name) const;
  const ImagePtr& statusIconDis();
  void setImages(ImagePtr image, ImagePtr alternate);
  void createStatusItem();
  void restartBlinkTimer();
  void stopBlinkTimer();
  void setStatusLine(const std::string& stateKey);
  void setConnectAction(std::string action);
  void setFlags(bool changeIp, bool quickAccess, bool speedTest);
  std::string disconnectedConnectTitle(const std::optional<std::string>& location) const;
  std::optional<std::string> userSetting(const std::string& key) const;

  void rebuildRecentAndFavorites(const std::shared_ptr<StatusBarControllerDelegate>& delegate,
                                 const std::vector<std::string>& recentKeys,
                                 const std::vector<std::string>& favoriteKeys,
                                 const HLCLocationList& list);
  void fillSubmenu(platform::appkit::Menu& submenu, Actions& actions,
                   const std::shared_ptr<StatusBarControllerDelegate>& delegate,
                   const std::vector<std::shared_ptr<const HLCLocation>>& locations,
                   const std::string& source);
  static std::shared_ptr<platform::appkit::MenuItem> makeQuickAccessItem(
      const std::shared_ptr<const HLCLocation>& location,
      const std::shared_ptr<StatusBarControllerDelegate>& delegate, const std::string& source,
      Actions& actions);

  const StatusMenu menu_;
  const Services services_;

  std::weak_ptr<StatusBarControllerDelegate> delegate_;
  std::weak_ptr<HLCManagerv4> hlcManagerv4_;
  std::weak_ptr<platform::UserDefaults> suiteDefaults_;

  Observable<bool> changeIpAddressEnabled_{false};
  Observable<bool> quickAccessEnabled_{false};
  Observable<bool> speedTestEnabled_{false};
  std::vector<std::shared_ptr<Observable<bool>::Observation>> bindings_;
  std::atomic<bool> statusItemHidden_{true};

  std::shared_ptr<platform::appkit::StatusItem> statusItem_;
  ImagePtr statusItemImage_;
  ImagePtr statusItemAlternateImage_;
  ImagePtr statusIcon_;
  ImagePtr statusIconHl_;
  ImagePtr statusIconDis_;
  ImagePtr statusIconDisHl_;
  ImagePtr statusIconDisExl_;
  ImagePtr statusIconDisExlHl_;
  std::shared_ptr<platform::Timer> iconBlinkTimer_;

  Actions favoriteActions_;
  Actions recentActions_;
  Actions recommendedActions_;
  std::optional<std::string> lastLocation_;
};

}  // namespace quillet::ui
