/*
 * Tests that PemmitClientSettings::read fills its settings from a bundle's Info.plist, machine and
 * user facts from a fake host, and the language from a fake web locale. The fixture writes the
 * plist inside a temporary root that has its own home. This lets the derived install-time and
 * cache paths be compared against that root. Keys that are missing or have the wrong property type
 * leave their defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/sysinfo/FakeHostFacts.h"
#include "quillet/app/PemmitClientSettings.h"
#include "quillet/testing/FakeWebLocale.h"

namespace quillet {
namespace {

class PemmitClientSettingsTest : public ::testing::Test {
 protected:
  // Writes info as an XML Info.plist under root/bundle and loads the bundle from there; a write
  // error is recorded as a failure, but the load still runs.
  std::shared_ptr<const platform::Bundle> bundle(platform::PropertyValue::Dictionary info) {
    const auto path = root_ / "bundle";
    std::filesystem::create_directories(path);
    EXPECT_FALSE(platform::PropertyList::writeFile(path + "/Info.plist",
                                                   platform::PropertyValue(std::move(info)),
                                                   platform::PropertyList::Format::Xml, 0644));
    return platform::Bundle::load(path);
  }

  // withHome gives the root its own home directory, which the expected cache path is built under.
  platform::testing::TemporaryRoot root_{{.withHome = true}};
  platform::FakeHostFacts host_;
  testing::FakeWebLocale webLocale_;
};

TEST_F(PemmitClientSettingsTest, TakesTheBundleHostAndLocaleValues) {
  host_.setMachineModel("Macmini9,1");
  host_.setUserName("ada");
  host_.setFullUserName("Ada Lovelace");
  const auto settings =
      PemmitClientSettings::read(*bundle({{"PemmitInterval", std::int64_t{300}},
                                          {"PingHostName", std::string("ping.example")},
                                          {"PemmitUseTestServers", true},
                                          {"CFBundleShortVersionString", std::string("4.0.0")},
                                          {"CFBundleVersion", std::string("7")}}),
                                 host_, webLocale_);

  EXPECT_EQ(settings.pemmitInterval, 300.0);
  EXPECT_EQ(settings.pingHostName, "ping.example");
  EXPECT_TRUE(settings.useTestServers);
  EXPECT_EQ(settings.shortVersion, "4.0.0");
  EXPECT_EQ(settings.bundleVersion, "7");
  EXPECT_EQ(settings.computerModel, "Macmini9,1");
  EXPECT_EQ(settings.userName, "ada");
  EXPECT_EQ(settings.fullUserName, "Ada Lovelace");
  // No locale is set on the fake, so en-us comes from its default answer.
  EXPECT_EQ(settings.lang, "en-us");
  EXPECT_EQ(settings.installTimeFile,
            root_.resolve("/Library/Application Support/VyrTulnet/config/installtime"));
  EXPECT_EQ(settings.cachePath,
            root_.home() + "/Library/Application Support/VyrTulnet/config/pemmit.cache");
}

// The client falls back to its own interval and sends no maker-side ping.
TEST_F(PemmitClientSettingsTest, AbsentOrMistypedKeysLeaveTheirDefaults) {
  // The string "300" is not taken as the interval and the string "yes" is not taken as the
  // boolean; only values of the expected property type count.
  const auto settings =
      PemmitClientSettings::read(*bundle({{"PemmitInterval", std::string("300")},
                                          {"PemmitUseTestServers", std::string("yes")}}),
                                 host_, webLocale_);
  EXPECT_EQ(settings.pemmitInterval, std::nullopt);
  EXPECT_EQ(settings.pingHostName, std::nullopt);
  EXPECT_FALSE(settings.useTestServers);
}

}  // namespace
}  // namespace quillet
