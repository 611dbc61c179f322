/*
 * Tests StringsFile::parse, which turns a strings table into a Table of UTF-8 keys and values. It
 * reads quoted or bare keys, both comment forms, and backslash, octal and \U escapes. It detects
 * UTF-16 of either byte order, with or without a mark, and UTF-8 with a mark. It also accepts an
 * XML property list of string values. On failure it can report the offset through an optional
 * message.
 */
#include <gtest/gtest.h>

#include "platform/runtime/StringsFile.h"

using platform::StringsFile;

namespace {

// Encodes `text` as UTF-16 bytes: high byte first when bigEndian, low byte first otherwise. The
// matching byte order mark goes first when asked.
std::string utf16(std::u16string_view text, bool bigEndian, bool byteOrderMark) {
  std::string bytes;
  if (byteOrderMark) bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    // For example, 'G' (0x0047) gives a high byte of 0x00 and a low byte of 0x47.
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(StringsFileTest, ReadsEntriesCommentsAndEscapes) {
  const auto table = StringsFile::parse(
      "/* Menu titles */\n"
      "\"Quit\" = \"Quit %@\";  // trailing comment\n"
      "Connect = \"Connect\\n\\\"now\\\"\\t\\\\\";\n"
      "\"Optimal\";\n"
      "\"Caf\\U00e9\" = \"\\U00e9t\\351\";\n"
      "\"Emoji\" = \"\\UD83D\\UDE00\";\n");
  ASSERT_TRUE(table);
  // "Optimal" with no value maps to itself. \U00e9 and the octal \351 both become é as two UTF-8
  // bytes. A surrogate pair of \U escapes joins into one four-byte character.
  const StringsFile::Table expected{{"Quit", "Quit %@"},
                                    {"Connect", "Connect\n\"now\"\t\\"},
                                    {"Optimal", "Optimal"},
                                    {"Caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                                    {"Emoji", "\xF0\x9F\x98\x80"}};
  EXPECT_EQ(*table, expected);
}

TEST(StringsFileTest, DetectsItsTextEncoding) {
  const std::u16string text = u"\"Title\" = \"Gr\u00FC\u00DFe\";";
  const StringsFile::Table expected{{"Title",
                                     "Gr\xC3\xBC\xC3\x9F"
                                     "e"}};
  // The same entry as UTF-16 little-endian and big-endian, each with and without a mark, then as
  // UTF-8 with its mark. Each must give the same table.
  for (const std::string& bytes : {utf16(text, false, true), utf16(text, true, true),
                                   utf16(text, false, false), utf16(text, true, false),
                                   std::string("\xEF\xBB\xBF\"Title\" = \"Gr\xC3\xBC\xC3\x9F"
                                               "e\";")}) {
    const auto table = StringsFile::parse(bytes);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, expected);
  }
}

TEST(StringsFileTest, ReadsTablesKeptAsPropertyLists) {
  const auto table = StringsFile::parse(
      "<?xml version=\"1.0\"?><plist><dict><key>Quit</key><string>Beenden</string></dict></plist>");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at("Quit"), "Beenden");
  // One value that is not a string makes the whole parse fail.
  EXPECT_FALSE(
      StringsFile::parse("<plist><dict><key>Quit</key><integer>1</integer></dict></plist>"));
}

TEST(StringsFileTest, RejectsBrokenTablesAndSaysWhere) {
  // Each text breaks one rule: no semicolon, no equals sign, a quote left open, a comment left
  // open, no key, no value.
  for (const char* text : {"\"Quit\" = \"Quit\"", "\"Quit\" \"Quit\";", "\"Quit = \"x\";",
                           "/* open comment", "= \"x\";", "\"Quit\" = ;"}) {
    std::string failure;
    EXPECT_FALSE(StringsFile::parse(text, &failure)) << text;
    EXPECT_NE(failure.find("at offset"), std::string::npos) << text;
  }
  // A text holding only a comment is a valid empty table, not a failure.
  const auto empty = StringsFile::parse("  // nothing but a comment\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
