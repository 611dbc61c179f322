/*
 * Drives StringTables against a temporary bundle whose English, German and French tables SetUp
 * writes, while a log capture collects the lines sent to the system log. The tests pin the caching
 * of the current localization, fallback through the other languages and then English, the single
 * report of a missing key, and the handling of broken tables and odd localization codes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/localization/StringTables.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using common::StringTables;

namespace {

class StringTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("en", "Localizable", "\"Quit\" = \"Quit\"; \"Optimal\" = \"Optimal\";");
    write("en", "Menu", "\"Quit\" = \"Quit the app\"; \"OnlyMenuEnglish\" = \"menu-en\";");
    write("de", "Localizable", "\"Quit\" = \"Beenden\";");
    // The French Localizable holds "OnlyMenuEnglish", which English has only in Menu; the
    // table-order test depends on this split.
    write("fr", "Localizable", "\"Optimal\" = \"Optimale\"; \"OnlyMenuEnglish\" = \"loc-fr\";");
  }

  void write(const std::string& localization, const std::string& table, const std::string& text) {
    const std::string folder = dir_ / ("Resources/" + localization + ".lproj");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + table + ".strings", std::ios::trunc) << text;
  }

  StringTables tables(std::vector<std::string> languages) {
    return StringTables(platform::Bundle::load(dir_.path()), std::move(languages));
  }

  platform::testing::TemporaryDirectory dir_;
  platform::LogCapture log_;
};

TEST_F(StringTablesTest, CurrentLocalizationIsReadOnceAndServedFromTheCache) {
  auto german = tables({"de-DE", "fr-FR"});
  EXPECT_EQ(german.currentLocalization(), "de");
  EXPECT_EQ(german.L("Quit", {"Localizable"}), "Beenden");
  // Deleting the file after the first lookup shows that the second answer comes from the kept
  // table, not from disk.
  std::filesystem::remove(dir_ / "Resources/de.lproj/Localizable.strings");
  EXPECT_EQ(german.L("Quit", {"Localizable"}), "Beenden");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StringTablesTest, MissingTextFallsBackThroughTheOtherLanguagesThenEnglish) {
  auto german = tables({"de-DE", "fr-FR"});
  // "de-DE" is the current localization and drops out; "fr-FR" stays as given, and "en" is
  // appended.
  EXPECT_EQ(german.fallBackLocalizations(), (std::vector<std::string>{"fr-FR", "en"}));
  // Not in German: the French folder is tried as "fr-FR", then as "fr".
  EXPECT_EQ(german.L("Optimal", {"Localizable"}), "Optimale");
  // No German and no French menu table: English.
  EXPECT_EQ(german.L("Quit", {"Menu"}), "Quit the app");
  // Both keys were found in a fallback and were still reported, so a report marks a key missing
  // from the current localization, not one missing everywhere.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"String not localized (key 'Optimal' in 'Localizable')",
                                      "String not localized (key 'Quit' in 'Menu')"}));
}

TEST_F(StringTablesTest, FallbackTriesEveryTableInOneLanguageBeforeTheNextLanguage) {
  auto german = tables({"de", "fr"});
  // The French "Localizable" wins over the English "Menu", though "Menu" is asked first.
  EXPECT_EQ(german.L("OnlyMenuEnglish", {"Menu", "Localizable"}), "loc-fr");
}

TEST_F(StringTablesTest, KeyFoundNowhereIsItselfAndReportedOncePerProcess) {
  auto english = tables({"en"});
  EXPECT_TRUE(english.fallBackLocalizations().empty());
  // Three misses with the same key, then a fourth with another table list, leave one log line,
  // which names the first table of the first call.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(english.L("NoSuchKey", {"Menu", "Localizable"}), "NoSuchKey");
  EXPECT_EQ(english.L("NoSuchKey", {"Localizable"}), "NoSuchKey");
  // With a table named, L_ still answers with the key itself but logs nothing.
  EXPECT_EQ(english.L_("Other", {"Localizable"}), "Other");  // quietly
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"String not localized (key 'NoSuchKey' in 'Menu')"});
}

TEST_F(StringTablesTest, NoTableGivesTheKeyOrNothing) {
  auto english = tables({"en"});
  EXPECT_EQ(english.L("Quit", {}), "Quit");
  EXPECT_EQ(english.L_("Quit", {}), std::nullopt);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StringTablesTest, BrokenTableIsReportedAndNotCached) {
  // Without the final ';' the text is 15 characters long, so the parser fails at offset 15, its
  // end.
  write("en", "Localizable", "\"Quit\" = \"Quit\"");
  auto english = tables({"en"});
  EXPECT_EQ(english.localizedStringForKey("Quit", "Localizable"), std::nullopt);
  ASSERT_FALSE(log_.lines().empty());
  EXPECT_EQ(log_.lines().front(), "String table Localizable broken: expected ';' at offset 15");

  // The same object now reads the fixed file, so the broken table was not kept.
  write("en", "Localizable", "\"Quit\" = \"Quit\";");
  EXPECT_EQ(english.localizedStringForKey("Quit", "Localizable"), "Quit");
}

TEST_F(StringTablesTest, LocalizationCodeTooShortForALanguageCodeGivesNothing) {
  auto english = tables({"en"});
  EXPECT_EQ(english.fallbackStringForKey("Quit", "Localizable", "x"), std::nullopt);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                              "String table Localizable broken for localization x: no language "
                              "code in 'x'"});
  // There is no "de-AT" folder; the German table is found through the language code "de".
  EXPECT_EQ(english.fallbackStringForKey("Quit", "Localizable", "de-AT"), "Beenden");
  EXPECT_EQ(english.fallbackStringForKey("Quit", "../Localizable", "de"), std::nullopt);
}

TEST_F(StringTablesTest, EnglishContainsKeyReadsTheEnglishTable) {
  auto german = tables({"de"});
  EXPECT_TRUE(german.englishContainsKey("OnlyMenuEnglish", "Menu"));
  // The argument is a key, and "Beenden" is only a German value, so the English table lacks it.
  EXPECT_FALSE(german.englishContainsKey("Beenden", "Localizable"));
  EXPECT_FALSE(german.englishContainsKey("Quit", "NoSuchTable"));
}

}  // namespace
