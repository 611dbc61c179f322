/*
 * Tests the factory that builds the Herrik client from an Info.plist written to a temporary
 * folder, a settings file, a fake YPM URL source and a fake client. The constructor lambda stores
 * the arguments it receives and returns the fake, so each derived field can be checked. Also
 * covered are choosing the environment from settings regardless of case, mapping the installation
 * type to a kind, and ending the process when a bundle value is missing or has the wrong type.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/HerrikFactory.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeYPMURL.h"

namespace quillet {
namespace {

using Dictionary = platform::PropertyValue::Dictionary;

class HerrikFactoryTest : public ::testing::Test {
 protected:
  // Rewrites Info.plist in the same folder on each call and loads a fresh bundle from it. An error
  // returned by the write fails the test.
  std::shared_ptr<const platform::Bundle> bundleWith(const Dictionary& info) {
    EXPECT_FALSE(platform::PropertyList::writeFile(folder_ / "Info.plist", info,
                                                   platform::PropertyList::Format::Xml, 0644)
                     .has_value());
    return platform::Bundle::load(folder_.path());
  }

  // Null for the dependencies these tests do not inspect, and a lambda in place of the main app's
  // bundle ID lookup.
  std::shared_ptr<Herrik> make(const platform::Bundle& bundle) {
    return HerrikFactory::makeHerrik(
        nullptr, nullptr, ypmUrl_, nullptr, defaults_, nullptr,
        [] { return std::string("com.example.app"); }, bundle,
        [this](HerrikArguments arguments) {
          arguments_ = std::move(arguments);
          return herrik_;
        });
  }

  // The smallest bundle that builds: both version strings and a YPM dictionary with an integer
  // ProductID.
  const Dictionary complete_{
      {"CFBundleShortVersionString", "4.1"},
      {"CFBundleVersion", "77"},
      {"YPM", Dictionary{{"ProductID", std::int64_t{9001}}}},
  };
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  testing::FakeYPMURL ypmUrl_;
  std::shared_ptr<testing::FakeHerrik> herrik_ = std::make_shared<testing::FakeHerrik>();
  std::optional<HerrikArguments> arguments_;
};

TEST_F(HerrikFactoryTest, TheSuiteSettingChoosesTheEnvironmentIgnoringCase) {
  // Known names match in any case. Anything else falls back to production, including "staging", an
  // empty string and a non-string value.
  const std::vector<std::pair<std::optional<platform::PropertyValue>, HerrikEnvironment>> cases = {
      {std::nullopt, HerrikEnvironment::production},
      {"test", HerrikEnvironment::test},
      {"Stage", HerrikEnvironment::stage},
      {"PRODUCTION", HerrikEnvironment::production},
      {"preview", HerrikEnvironment::preview},
      {"staging", HerrikEnvironment::production},
      {"", HerrikEnvironment::production},
      {std::int64_t{0}, HerrikEnvironment::production},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value ? value->description() : "absent");
    if (value) {
      defaults_->setObject(*value, HerrikFactory::kEnvironmentKey);
    } else {
      defaults_->removeObjectForKey(HerrikFactory::kEnvironmentKey);
    }
    EXPECT_EQ(HerrikFactory::environment(*defaults_), expected);
  }
}

TEST_F(HerrikFactoryTest, OnlyInstallationTypeOneIsStandalone) {
  // installationKind takes an optional, and only the value 1 is standalone, with an absent type
  // counted as bundled.
  EXPECT_EQ(HerrikFactory::installationKind(1), "standalone");
  for (const std::optional<std::int64_t> type :
       {std::optional<std::int64_t>{0}, std::optional<std::int64_t>{2},
        std::optional<std::int64_t>{}}) {
    EXPECT_EQ(HerrikFactory::installationKind(type), "bundled");
  }
}

TEST_F(HerrikFactoryTest, TheClientIsMadeFromTheBundleSettingsAndMessagingValues) {
  // 1'650'000'000 seconds past the epoch, expected back in the arguments unchanged.
  const auto installTime = platform::Clock::WallTime(std::chrono::seconds(1'650'000'000));
  ypmUrl_.setInstallTime(installTime);
  ypmUrl_.setInstallationType(1);
  defaults_->setObject("Preview", HerrikFactory::kEnvironmentKey);
  // The factory returns exactly what the constructor returned.
  EXPECT_EQ(make(*bundleWith(complete_)), herrik_);
  ASSERT_TRUE(arguments_.has_value());
  EXPECT_EQ(arguments_->environment, HerrikEnvironment::preview);
  EXPECT_EQ(arguments_->productId, 9001);
  EXPECT_EQ(arguments_->mainAppBundleId, "com.example.app");
  EXPECT_EQ(arguments_->shortVersion, "4.1");
  EXPECT_EQ(arguments_->build, "77");
  EXPECT_EQ(arguments_->installTime, installTime);
  EXPECT_EQ(arguments_->installationKind, "standalone");
  EXPECT_EQ(arguments_->defaults, defaults_);
}

TEST_F(HerrikFactoryTest, AMissingOrMistypedBundleValueEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<Dictionary> broken;
  // Three bundles, each missing one required key; the YPM variants below are added after them.
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion", "YPM"}) {
    broken.push_back(complete_);
    broken.back().erase(key);
  }
  broken.push_back(complete_);
  // A ProductID held as a string is rejected just like a missing one.
  broken.back().insert_or_assign("YPM", Dictionary{{"ProductID", "9001"}});
  broken.push_back(complete_);
  broken.back().insert_or_assign("YPM", Dictionary{});
  broken.push_back(complete_);
  // YPM as a string instead of a dictionary.
  broken.back().insert_or_assign("YPM", "9001");
  for (const Dictionary& info : broken) {
    const auto bundle = bundleWith(info);
    // Every broken bundle must end the process with the same message.
    EXPECT_DEATH(make(*bundle), "Herrik initialization failed");
  }
}

}  // namespace
}  // namespace quillet
