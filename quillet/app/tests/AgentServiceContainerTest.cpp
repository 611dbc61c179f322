#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/sysinfo/FakeHostFacts.h"
#include "quillet/app/AgentServiceContainer.h"

namespace quillet {
namespace {

class AgentServiceContainerTest : public ::testing::Test {
 protected:
  AgentServiceContainerTest() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    info_ = {
        {"AppGroup", "group.test.vyrtulnet"},
        {"SuiteName", "group.test.vyrtulnet.suite"},
        {"MainAppBundleId", "test.vyrtulnet.main"},
        {"CFBundleShortVersionString", "5.3"},
        {"CFBundleVersion", "1234"},
        {"UserAgentProduct", "P"},
        {"CaptiveDetectionURL", "http://captive.test/"},
        {"ConfigurationProfileUserDefinedName", "VYR! Tulnet"},
        {"PingHostName", "ping.test"},
    };
  }

  std::shared_ptr<const platform::Bundle> bundle(std::initializer_list<const char*> without = {}) {
    auto info = info_;
    for (const char* key : without) info.erase(key);
    const auto path = root_ / ("bundle" + std::to_string(++bundles_));
    std::filesystem::create_directories(path);
    EXPECT_FALSE(platform::PropertyList::writeFile(path + "/Info.plist",
                                                   platform::PropertyValue(info),
                                                   platform::PropertyList::Format::Xml, 0644));
    return platform::Bundle::load(path);
  }

  std::unique_ptr<AgentServiceContainer> make(std::shared_ptr<const platform::Bundle> b) {
    return std::make_unique<AgentServiceContainer>(std::move(b), host_);
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  platform::FakeHostFacts host_;
  platform::PropertyValue::Dictionary info_;
  int bundles_ = 0;
};

TEST_F(AgentServiceContainerTest, BuildsFromACompleteBundleAndAnswersItsFacts) {
  host_.setSystemVersion({10, 14, 6});
  const auto container = make(bundle());

  EXPECT_EQ(container->appGroup(), "group.test.vyrtulnet");
  EXPECT_EQ(container->suiteName(), "group.test.vyrtulnet.suite");
  EXPECT_EQ(container->mainAppBundleId(), "test.vyrtulnet.main");
  EXPECT_EQ(container->appSupportPath(), "/Library/Application Support/VyrTulnet");
  EXPECT_EQ(container->userAgent(), "1.0,mac/10.14.6,P/5.3.1234,");
  EXPECT_EQ(container->bundleShortVersion(), "5.3");
  EXPECT_EQ(container->bundleBuild(), "1234");
  ASSERT_NE(container->suiteDefaults(), nullptr);
  ASSERT_NE(container->identity(), nullptr);
  EXPECT_EQ(container->identity()->hardwareIdentifier().uuidString(), host_.hardwareUuid());
  EXPECT_EQ(container->logger()->level(), platform::LogLevel::Info);
  EXPECT_NE(container->captivePortal(), nullptr);
  EXPECT_NE(container->correlationId(), nullptr);
  EXPECT_NE(container->powerManagement(), nullptr);
  EXPECT_NE(container->trustedNetworks(), nullptr);
  EXPECT_NE(container->wifiTracker(), nullptr);
  EXPECT_EQ(platform::Logger::global(), container->logger());
}

TEST_F(AgentServiceContainerTest, UserAgentNamesOldSystemsAsTenNine) {
  host_.setSystemVersion({10, 9, 5});
  EXPECT_EQ(make(bundle())->userAgent(), "1.0,mac/10.9,P/5.3.1234,");
}

TEST_F(AgentServiceContainerTest, RunFlagsAcrossStarts) {
  {
    const auto first = make(bundle());
    EXPECT_TRUE(first->firstRunAfterInstallation());
    EXPECT_FALSE(first->updatedSinceLastRun());
    EXPECT_EQ(first->lastRunBundleShortVersion(), std::nullopt);
  }
  {
    const auto again = make(bundle());
    EXPECT_FALSE(again->firstRunAfterInstallation());
    EXPECT_FALSE(again->updatedSinceLastRun());
    EXPECT_EQ(again->lastRunBundleBuild(), "1234");
  }
  info_["CFBundleVersion"] = "1235";
  const auto updated = make(bundle());
  EXPECT_FALSE(updated->firstRunAfterInstallation());
  EXPECT_TRUE(updated->updatedSinceLastRun());
  EXPECT_EQ(updated->lastRunBundleBuild(), "1234");
  EXPECT_EQ(updated->suiteDefaults()->stringForKey("lastRunBundleVersion"), "1235");
}

TEST_F(AgentServiceContainerTest, LogDebugSettingLowersTheLoggerLevel) {
  make(bundle())->suiteDefaults()->setObject(true, "LogDebug");
  EXPECT_EQ(make(bundle())->logger()->level(), platform::LogLevel::Debug);
}

TEST_F(AgentServiceContainerTest, LogCarriesNoLevelNameAndLogInfoCarriesInfo) {
  const auto container = make(bundle());
  container->log("plain line");
  container->logInfo("info line");
  const auto text = platform::readFile(container->logger()->logFilePath().value_or(""));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("Info: plain line"), std::string::npos) << *text;
  EXPECT_NE(text->find("plain line"), std::string::npos) << *text;
  EXPECT_NE(text->find("Info: info line"), std::string::npos) << *text;
}

struct FatalCase {
  std::initializer_list<const char*> missing;
  const char* message;
};

// Several keys missing at once show that construction stops at the earliest step.
TEST_F(AgentServiceContainerTest, MissingBundleKeysStopConstructionAtTheirStep) {
  const FatalCase cases[] = {
      {{"AppGroup", "SuiteName"}, "could not load app group bundle info"},
      {{"SuiteName", "UserAgentProduct"}, "could not load suite name bundle info"},
      {{"UserAgentProduct", "CaptiveDetectionURL"}, "could not load bundle info product version"},
      {{"CFBundleVersion"}, "could not load bundle info product version"},
      {{"CaptiveDetectionURL", "MainAppBundleId"},
       "Could not load captive portal detection URL bundle info"},
      {{"MainAppBundleId", "ConfigurationProfileUserDefinedName"},
       "could not load main app bundle ID bundle info"},
      {{"ConfigurationProfileUserDefinedName", "PingHostName"},
       "Could not load configuration profile UserDefinedName bundle info"},
      {{"PingHostName"}, "Could not load ping HostName bundle info"},
  };
  for (const auto& c : cases) {
    const auto b = bundle(c.missing);
    EXPECT_DEATH(make(b), c.message) << *c.missing.begin();
  }
}

TEST_F(AgentServiceContainerTest, UnusableSuiteNameStopsConstruction) {
  info_["SuiteName"] = "not/a/group";
  const auto b = bundle();
  EXPECT_DEATH(make(b), "could not initialize suite defaults");
}

}  // namespace
}  // namespace quillet
