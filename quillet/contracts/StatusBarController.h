#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace quillet {

class HLCManagerv4;
class StatusBarControllerDelegate;

// The menu-bar item and its status menu. Every call except statusItemHidden() comes on
// the main thread.
class StatusBarController {
 public:
  virtual ~StatusBarController() = default;

  // Shows the debug items only when the delegate's statusBarDebug() says so.
  virtual void setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) = 0;
  virtual void setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) = 0;
  // Applies the stored "statusItemHidden".
  virtual void setSuiteDefaults(std::shared_ptr<platform::UserDefaults> defaults) = 0;

  // Safe from any thread.
  virtual bool statusItemHidden() const = 0;
  // Also stores "statusItemHidden" in the suite settings.
  virtual void setStatusItemHidden(bool hidden) = 0;

  virtual bool changeIpAddressEnabled() const = 0;
  virtual void setChangeIpAddressEnabled(bool enabled) = 0;
  virtual bool quickAccessEnabled() const = 0;
  virtual void setQuickAccessEnabled(bool enabled) = 0;
  virtual bool speedTestEnabled() const = 0;
  virtual void setSpeedTestEnabled(bool enabled) = 0;

  // The session's state as the menu shows it; the location text is "<country>, <city>"
  // or the localized "Optimal".
  virtual void transitionConnecting(std::string locationText) = 0;
  virtual void transitionReconnecting(bool killSwitchActive) = 0;
  virtual void transitionConnected(std::optional<std::string> locationText) = 0;
  virtual void transitionDisconnecting() = 0;
  virtual void transitionDisconnected(std::string locationText, bool killSwitchActive) = 0;
};

}  // namespace quillet
