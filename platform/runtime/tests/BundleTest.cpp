/*
 * These tests load a bundle from a temporary folder and check what it reports. Before each test
 * the fixture fills that folder with four localization folders, each holding a Localizable.strings
 * file, plus a plain resource and an XML Info.plist with three keys. Each fixture test then loads
 * the folder and checks the information dictionary, the localizations, the choice among them,
 * resource lookups and the swap of the main bundle. The last test builds a ".app" layout with a
 * Contents folder and checks which folder a bundle and an executable resolve to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using platform::Bundle;
using platform::PropertyValue;

namespace {

class BundleTest : public ::testing::Test {
 protected:
  // Runs before every fixture test, so each test starts from the same freshly written folder.
  void SetUp() override {
    for (const char* localization : {"en", "de", "fr-CA", "pt-BR"}) {
      const std::string folder = dir_ / (std::string("Resources/") + localization + ".lproj");
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "/Localizable.strings") << "\"Quit\" = \"Quit\";";
    }
    std::ofstream(dir_ / "Resources/notes.txt") << "plain resource";
    const PropertyValue info =
        PropertyValue::Dictionary{{"CFBundleIdentifier", "Quillet"},
                                  {"ConfigurationProfileUserDefinedName", "Quellmoor"},
                                  {"PemmitInterval", 300}};
    // writeFile returns an error value, so ASSERT_FALSE demands a successful write and stops the
    // test if it fails.
    ASSERT_FALSE(platform::PropertyList::writeFile(dir_ / "Info.plist", info,
                                                   platform::PropertyList::Format::Xml, 0644));
  }

  platform::testing::TemporaryDirectory dir_;
};

TEST_F(BundleTest, ReadsItsInformationDictionary) {
  const auto bundle = Bundle::load(dir_.path());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "Quillet");
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("ConfigurationProfileUserDefinedName"),
            "Quellmoor");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("PemmitInterval")->asInteger(), 300);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
  EXPECT_EQ(bundle->resourcePath(), dir_.path() + "/Resources");
  // The folders were made in the order en, de, fr-CA, pt-BR, yet they come back sorted.
  EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"de", "en", "fr-CA", "pt-BR"}));
  // No development localization key is written, so "en" is what load settles on when none is
  // given.
  EXPECT_EQ(bundle->developmentLocalization(), "en");
}

TEST_F(BundleTest, FolderWithoutInformationIsABundleWithAnEmptyDictionary) {
  std::filesystem::remove(dir_ / "Info.plist");
  const auto bundle = Bundle::load(dir_.path());
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->infoDictionary().empty());
  // With no Info.plist the identifier is absent, while a folder that does not exist fails to load
  // at all.
  EXPECT_FALSE(bundle->bundleIdentifier());
  EXPECT_FALSE(Bundle::load(dir_ / "missing"));
}

// Worked case: for {"ja", "pt-PT", "de"}, "ja" matches nothing, then "pt-PT" reaches pt-BR through
// its language before "de" is tried, so list order wins over a later exact match.
TEST_F(BundleTest, PreferredLocalizationMatchesTagsLanguagesAndRegions) {
  const auto bundle = Bundle::load(dir_.path());
  const struct {
    std::vector<std::string> languages;
    std::string expected;
  } cases[] = {
      {{"de-DE", "fr-FR"}, "de"},  // language code of the tag
      {{"fr-CA"}, "fr-CA"},        // the tag itself
      {{"fr-FR"}, "fr-CA"},        // another region of the language
      {{"ja", "pt-PT", "de"}, "pt-BR"},
      {{"ja"}, "en"},  // the development localization
      {{}, "en"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(bundle->preferredLocalization(testCase.languages), testCase.expected)
        << ::testing::PrintToString(testCase.languages);
  }
}

// A missing localization such as "it" gives no path rather than falling back, and any name or
// localization containing ".." is refused.
TEST_F(BundleTest, ResourcePathsStayInsideTheResourcesFolder) {
  const auto bundle = Bundle::load(dir_.path());
  EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "de"),
            dir_.path() + "/Resources/de.lproj/Localizable.strings");
  EXPECT_EQ(bundle->pathForResource("notes", "txt"), dir_.path() + "/Resources/notes.txt");
  EXPECT_FALSE(bundle->pathForResource("Localizable", "strings", "it"));
  EXPECT_FALSE(bundle->pathForResource("../Info", "plist"));
  EXPECT_FALSE(bundle->pathForResource("Localizable", "strings", ".."));
  EXPECT_FALSE(bundle->pathForResource("..", "", ""));
}

TEST_F(BundleTest, MainBundleCanBeReplaced) {
  const auto previous = Bundle::main();
  ASSERT_TRUE(previous);
  const auto mine = Bundle::load(dir_.path());
  Bundle::setMain(mine);
  EXPECT_EQ(Bundle::main(), mine);
  // Puts the original main bundle back so that later tests see it.
  Bundle::setMain(previous);
}

}  // namespace

TEST(ApplicationBundleLayoutTest, AppFolderKeepsInformationAndResourcesInContents) {
  platform::testing::TemporaryDirectory dir;
  const std::string app = dir / "Quillet.app";
  std::filesystem::create_directories(app + "/Contents/MacOS");
  std::filesystem::create_directories(app + "/Contents/Resources");
  std::ofstream(app + "/Contents/Resources/notes.txt") << "plain resource";
  std::ofstream(app + "/Contents/MacOS/Quillet") << "";
  ASSERT_FALSE(platform::PropertyList::writeFile(
      app + "/Contents/Info.plist", PropertyValue::Dictionary{{"CFBundleIdentifier", "Quillet"}},
      platform::PropertyList::Format::Xml, 0644));

  const auto bundle = Bundle::load(app);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), app);
  EXPECT_EQ(bundle->bundleIdentifier(), "Quillet");
  EXPECT_EQ(bundle->resourcePath(), app + "/Contents/Resources");
  EXPECT_EQ(bundle->pathForResource("notes", "txt"), app + "/Contents/Resources/notes.txt");

  // Only an executable under Contents/MacOS resolves to the ".app" folder two levels above
  // Contents.
  EXPECT_EQ(Bundle::bundlePathOfExecutable(app + "/Contents/MacOS/Quillet"), app);
  // Programs outside that layout keep their own folder, even in a folder named ".app".
  EXPECT_EQ(Bundle::bundlePathOfExecutable(dir / "bin/warrend"), dir / "bin");
  std::filesystem::create_directories(dir / "Flat.app/MacOS");
  EXPECT_EQ(Bundle::bundlePathOfExecutable(dir / "Flat.app/MacOS/tool"), dir / "Flat.app/MacOS");
  const auto flat = Bundle::load(dir / "Flat.app");
  ASSERT_TRUE(flat);
  // Without a Contents folder, resources are looked for directly under the bundle folder.
  EXPECT_EQ(flat->resourcePath(), dir / "Flat.app/Resources");
}
