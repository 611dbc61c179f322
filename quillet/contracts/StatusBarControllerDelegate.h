#pragma once

#include <memory>
#include <string>

#include "quillet/contracts/HLCLocation.h"

namespace quillet {

// What the status menu's commands ask of the application. Every call comes on the main
// thread. The menu items that send the commands are not passed: no receiver reads them.
class StatusBarControllerDelegate {
 public:
  virtual ~StatusBarControllerDelegate() = default;

  virtual void statusBarConnect() = 0;
  // `source` names the submenu the location was picked from.
  virtual void statusBarQuickAccessWithLocation(std::shared_ptr<const HLCLocation> location,
                                                std::string source) = 0;
  virtual void statusBarDisconnect() = 0;
  // Whether the menu shows its debug items; fixed before the delegate is assigned.
  virtual bool statusBarDebug() const = 0;
  // The status menu is about to open.
  virtual void statusBarMenuWillOpen() = 0;
  virtual void statusBarOpenABTestsDebugWindow() = 0;
  virtual void statusBarOpenMainAppWindow() = 0;
  virtual void statusBarManageFavorites() = 0;
  virtual void statusBarOpenPreferences() = 0;
  virtual void statusBarQuit() = 0;
  virtual void statusBarChangeIpAddress() = 0;
  virtual void statusBarOpenSpeedTest() = 0;
};

}  // namespace quillet
