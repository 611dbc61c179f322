/*
 * Checks the agent's installed bundle for the Info dictionary entries and the localized resource
 * that its services look up. The bundle is loaded from the QUILLET_BUNDLE_SOURCE build definition.
 * Top-level keys must be present as strings, and the Controllerv4 and YPM entries are nested
 * dictionaries searched with find. A few entries must also have exact values.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Bundle.h"

namespace {

// The agent's own bundle information as installed beside its binary.
TEST(InfoPlistTest, AgentBundleCarriesTheKeysItsServicesRead) {
  const auto bundle = platform::Bundle::load(QUILLET_BUNDLE_SOURCE);
  ASSERT_TRUE(bundle);
  for (const char* key :
       {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion", "AppGroup",
        "SuiteName", "MainAppBundleId", "MainAppScheme", "UserAgentProduct", "CaptiveDetectionURL",
        "ResourcesBaseUrl", "PingHostName", "VpnProbePacketResponderEnvironment"}) {
    const auto* value = bundle->objectForInfoDictionaryKey(key);
    // ASSERT stops the test at a missing key, so asString is never called through a null pointer.
    ASSERT_NE(value, nullptr) << key;
    EXPECT_TRUE(value->asString()) << key;
  }
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("ConfigurationProfileUserDefinedName"),
            "Quellmoor");
  const auto* controller = bundle->objectForInfoDictionaryKey("Controllerv4");
  ASSERT_NE(controller, nullptr);
  for (const char* key : {"PackageName", "ProductionURL", "StageURL", "VpnNamePrefix"}) {
    // Controllerv4 must be a dictionary, and each listed member has to exist and hold a string.
    ASSERT_NE(controller->find(key), nullptr) << key;
    EXPECT_TRUE(controller->find(key)->asString()) << key;
  }
  const auto* messaging = bundle->objectForInfoDictionaryKey("YPM");
  ASSERT_NE(messaging, nullptr);
  EXPECT_TRUE(messaging->find("ProductID")->asInteger());
  EXPECT_TRUE(messaging->find("URL")->asString());
  // PemmitInterval must be the integer 300, not just be present.
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("PemmitInterval")->asInteger(), 300);
  // English resources resolve to the en.lproj folder under Resources in the bundle source.
  EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "en"),
            std::string(QUILLET_BUNDLE_SOURCE) + "/Resources/en.lproj/Localizable.strings");
}

}  // namespace
