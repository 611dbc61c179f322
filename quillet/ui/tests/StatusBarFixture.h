/*
 * Shared fixture for the status bar tests. It writes a minimal English strings bundle into a
 * temporary folder and installs it as the process-wide localization tables, so each localized text
 * is short and shows which key produced it. Controllers are made over the real resource bundle, a
 * fake status bar and a main queue that runs only when a test advances the virtual clock and
 * drains it. The destructor clears the global tables again, because they point into this fixture's
 * folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/localization/Localization.h"
#include "platform/appkit/StatusBar.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeStatusBarControllerDelegate.h"
#include "quillet/ui/StatusBarController.h"

namespace quillet::ui::testing {

// A controller over the product's own icons, with short texts that show which key and
// which argument made them, the main queue driven by the test on a virtual clock.
class StatusBarFixture : public ::testing::Test {
 protected:
  StatusBarFixture() {
    // The strings go under en.lproj because the tables are loaded for the single language "en".
    const std::string folder = strings_ / "Resources/en.lproj";
    std::filesystem::create_directories(folder);
    // VirtualLocationVia uses positional arguments, so the second argument is written first; this
    // produces "Switzerland, Zurich via Germany" in the favourites menu.
    std::ofstream(folder + "/Localizable.strings")
        << "\"MenuStatusFormat\" = \"Status: %@\"; \"Connected\" = \"on\";"
           "\"Connecting\" = \"starting\"; \"Disconnected\" = \"off\";"
           "\"DisconnectedKillSwitchActive\" = \"off, blocked\"; \"Disconnecting\" = \"stopping\";"
           "\"Reconnecting\" = \"again\"; \"ReconnectingKillSwitchActive\" = \"again, blocked\";"
           "\"DisconnectVPN\" = \"Disconnect\"; \"CancelReconnect\" = \"Cancel\";"
           "\"ConnectWithMode\" = \"Connect %@\"; \"LocationMode\" = \"location\";"
           "\"FreedomMode\" = \"freedom\"; \"InstantMode\" = \"instant\";"
           "\"VirtualLocationVia\" = \"%2$@ via %1$@\";";
    // ProductName supplies the status item's tooltip, "Product".
    std::ofstream(folder + "/MainMenu.strings") << "\"ProductName\" = \"Product\";";
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(strings_.path()), std::vector<std::string>{"en"}));
  }
  ~StatusBarFixture() override { common::Localization::setTables(nullptr); }

  // The defaults let a test pass a menu with outlets removed, or a bundle without icons.
  std::shared_ptr<StatusBarController> makeController(
      StatusMenu menu = StatusMenu::build(), std::shared_ptr<const platform::Bundle> bundle =
                                                 platform::Bundle::load(QUILLET_BUNDLE_SOURCE)) {
    // Every controller shares the fixture's bar and main queue, so several can be made in one
    // test.
    return StatusBarController::create(std::move(menu), {bar_, std::move(bundle), main_});
  }

  // Replaces the whole jsUserSettings dictionary, so any key not passed is gone afterwards.
  void setUserSettings(platform::PropertyValue::Dictionary settings) {
    defaults_->setObject(platform::PropertyValue(std::move(settings)), "jsUserSettings");
  }
  // Time moves first and the queue drains second, so timers that fall due within the step fire
  // before the test checks.
  void advance(std::chrono::milliseconds delta) {
    clock_->advance(delta);
    main_->drain();
  }

  platform::testing::TemporaryDirectory strings_;
  platform::testing::TemporaryDirectory home_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  // The main queue runs on the virtual clock, so timed work only falls due as advance moves it.
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::appkit::StatusBar> bar_ =
      std::make_shared<platform::appkit::StatusBar>();
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(home_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeStatusBarControllerDelegate> delegate_ =
      std::make_shared<quillet::testing::FakeStatusBarControllerDelegate>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
};

}  // namespace quillet::ui::testing
