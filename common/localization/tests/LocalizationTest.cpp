/*
 * Exercises the static Localization front end over a temporary bundle that holds only English
 * tables. SetUp installs fresh StringTables and TearDown removes them, so the shared state does
 * not carry into another test. The cases cover a named table falling back to Localizable, no table
 * giving the key or nothing, and key paths that name the table before the first dot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/localization/Localization.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using common::Localization;

namespace {

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = dir_ / "Resources/en.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Localizable.strings") << "\"Optimal\" = \"Optimal location\";";
    std::ofstream(folder + "/Menu.strings") << "\"Quit\" = \"Quit VPN\";";
    Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(dir_.path()), std::vector<std::string>{"en-GB"}));
  }
  void TearDown() override { Localization::setTables(nullptr); }

  platform::testing::TemporaryDirectory dir_;
  platform::LogCapture log_;
};

TEST_F(LocalizationTest, NamedTableFallsBackToTheDefaultTable) {
  EXPECT_EQ(Localization::L("Quit", std::optional<std::string>("Menu")), "Quit VPN");
  EXPECT_EQ(Localization::L("Optimal", std::optional<std::string>("Menu")), "Optimal location");
  EXPECT_EQ(Localization::L("Missing", std::optional<std::string>("Menu")), "Missing");
  EXPECT_EQ(Localization::L("Quit", std::nullopt), "Quit");
  EXPECT_EQ(Localization::L_("Quit", std::nullopt), std::nullopt);
  EXPECT_EQ(Localization::L_("Quit", std::optional<std::string>("Menu")), "Quit VPN");
  // With "en-GB" first, the current localization covers it, and only the appended "en" is left to
  // fall back to.
  EXPECT_EQ(Localization::fallBackLocalizations(), std::vector<std::string>{"en"});
}

TEST_F(LocalizationTest, KeyPathsNameTheTableBeforeTheFirstDot) {
  const Localization bindings;
  EXPECT_EQ(bindings.valueForKeyPath("Menu.Quit"), "Quit VPN");
  EXPECT_EQ(bindings.valueForKeyPath("Quit"), std::nullopt);
  // valueForKey does not split at the dot, so the whole string is taken as one key and nothing is
  // found.
  EXPECT_EQ(bindings.valueForKey("Menu.Quit"), std::nullopt);
  Localization writable;
  writable.setValueForKey("ignored", "Menu.Quit");
  EXPECT_EQ(writable.valueForKeyPath("Menu.Quit"), "Quit VPN");
}

}  // namespace
