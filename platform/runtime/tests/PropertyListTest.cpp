/*
 * Tests PropertyList, which turns PropertyValue trees into XML or binary property list bytes and
 * back, and writes and reads files. It also decides what each format can carry whole.
 * PropertyValue's typed reads, integer forms and description text are tested too. Most tests
 * round-trip through both formats and compare with the starting value.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;
using platform::PropertyList;
using platform::PropertyValue;

namespace {

// Holds one value of each kind; largest is 2^53 + 1, which a double cannot hold exactly, so it
// survives only if integers are never carried as doubles.
PropertyValue sampleDictionary() {
  return PropertyValue::Dictionary{
      {"autoConnect", true},
      {"ipChangePeriod", -30},
      {"largest", std::int64_t{9'007'199'254'740'993}},
      {"ratio", 0.25},
      {"name", "Caf\xC3\xA9 <&> \"quoted\""},
      {"blob", PropertyValue::Data{0x00, 0xFF, 0x10}},
      {"installed", PropertyValue::Date(std::chrono::seconds(1'700'000'000))},
      {"trustedNetworks", PropertyValue::Array{"home", "office"}},
      {"jsUserSettings", PropertyValue::Dictionary{{"ConnectionMode", "gateway"}}},
      {"empty", PropertyValue::Dictionary{}},
  };
}

TEST(PropertyListTest, EveryKindOfValueSurvivesBothFormats) {
  for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
    // Each format must serialize the sample and parse it back equal to a freshly built copy.
    const auto bytes = PropertyList::serialize(sampleDictionary(), format);
    ASSERT_TRUE(bytes);
    const auto back = PropertyList::parse(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleDictionary()) << back->description();
  }
}

TEST(PropertyListTest, LongArraysKeepEveryElementInOrderInBothFormats) {
  // Long enough that the list library indexes the array its XML reader builds.
  PropertyValue::Array numbers;
  for (std::int64_t i = 0; i < 300; ++i) numbers.emplace_back(i);
  const PropertyValue document = PropertyValue::Dictionary{{"numbers", numbers}};
  for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
    const auto bytes = PropertyList::serialize(document, format);
    ASSERT_TRUE(bytes);
    const auto back = PropertyList::parse(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, document);
  }
}

// Integers above the signed 64-bit maximum must read as unsigned and keep the same digits when
// written back as XML; negatives stay signed.
TEST(PropertyListTest, IntegersKeepTheirSignAcrossTheWholeUnsignedRange) {
  constexpr std::uint64_t kLargestUnsigned = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kLargestSigned = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* text;
    PropertyValue expected;
  } cases[] = {
      {"18446744073709551615", PropertyValue(kLargestUnsigned)},
      {"9223372036854775808", PropertyValue(std::uint64_t{1} << 63)},
      {"9223372036854775807", PropertyValue(kLargestSigned)},
      {"-1", PropertyValue(-1)},
      {"-9223372036854775808", PropertyValue(std::numeric_limits<std::int64_t>::min())},
  };
  for (const auto& c : cases) {
    // Each text is first read from a minimal XML list, then written in both formats and read
    // again.
    const std::string xml = std::string("<plist version=\"1.0\"><dict><key>k</key><integer>") +
                            c.text + "</integer></dict></plist>";
    const auto read = PropertyList::parse(xml);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read->find("k"), c.expected) << c.text;
    for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
      const auto bytes = PropertyList::serialize(*read, format);
      ASSERT_TRUE(bytes);
      if (format == PropertyList::Format::Xml) {
        EXPECT_NE(bytes->find(std::string("<integer>") + c.text + "</integer>"), std::string::npos)
            << *bytes;
      }
      const auto back = PropertyList::parse(*bytes);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(*back, *read) << c.text << " read back as " << back->description();
    }
  }
}

TEST(PropertyListTest, BinaryKeepsFractionsOfASecondInDates) {
  // Adds a quarter second, so a date cut to whole seconds would not compare equal.
  const PropertyValue date(PropertyValue::Date(std::chrono::seconds(1'700'000'000) + 250ms));
  const auto back =
      PropertyList::parse(*PropertyList::serialize(date, PropertyList::Format::Binary));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, date);
}

TEST(PropertyListTest, RejectsWhatIsNotAPropertyList) {
  // Refused inputs: empty text, plain words, an unclosed array, a dictionary value with no key,
  // and a binary signature followed by bytes that are not a valid list.
  for (const char* input :
       {"", "hello", "<plist><array><string>x</string></plist>",
        "<plist><dict><key>a</key><true/><string>x</string></dict></plist>", "bplist00\x01\x02"}) {
    EXPECT_FALSE(PropertyList::parse(input)) << input;
  }
}

TEST(PropertyListTest, BinaryListWithAZeroInsideAKeyReadsAsNothing) {
  // The list library would end the process on such a key; it must be refused first.
  PropertyValue::Dictionary dictionary{{"account", 1}, {"tickets", "x"}};
  auto bytes = PropertyList::serialize(PropertyValue(dictionary), PropertyList::Format::Binary);
  ASSERT_TRUE(bytes);
  const auto key = bytes->find("account");
  ASSERT_NE(key, std::string::npos);
  (*bytes)[key + 3] = '\0';
  EXPECT_FALSE(PropertyList::parse(*bytes));

  (*bytes)[key + 3] = 'o';
  EXPECT_TRUE(PropertyList::parse(*bytes));
}

TEST(PropertyListTest, NullCannotBeWritten) {
  // A null value has no form in either format, also when nested in an array inside a dictionary.
  EXPECT_FALSE(PropertyList::serialize(PropertyValue(), PropertyList::Format::Xml));
  const PropertyValue nested =
      PropertyValue::Dictionary{{"a", PropertyValue::Array{PropertyValue()}}};
  EXPECT_FALSE(PropertyList::serialize(nested, PropertyList::Format::Binary));
}

// A string is written whole or not at all: the list library would end one at a zero
// byte, change bytes that are not UTF-8, and write into XML what a standard reader
// refuses.
TEST(PropertyListTest, StringsAFormatCannotCarryWholeAreNeverWritten) {
  // xml and binary say whether the text can be written in that format: control characters, escape
  // sequences and U+FFFE pass only in binary.
  const struct {
    const char* name;
    std::string text;
    bool xml;
    bool binary;
  } cases[] = {
      {"plain", "VyrTulnet \xC3\xA9", true, true},
      {"tab and line ends", "a\tb\nc", true, true},
      {"a zero byte", std::string("ev\0il", 5), false, false},
      {"not UTF-8", "name\xFF", false, false},
      {"a control character", "a\x01b", false, true},
      {"an escape sequence", "\x1B[2J", false, true},
      {"U+FFFE", "\xEF\xBF\xBE", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<PropertyList::Format, bool> formats[] = {
        {PropertyList::Format::Xml, c.xml}, {PropertyList::Format::Binary, c.binary}};
    for (const auto& [format, writable] : formats) {
      // Each text is tried both as an array element and as a key; isWritable must agree with
      // whether serialize returns bytes, and whatever is written must parse back equal.
      const PropertyValue asValue =
          PropertyValue::Dictionary{{"k", PropertyValue::Array{PropertyValue(c.text)}}};
      const PropertyValue asKey = PropertyValue::Dictionary{{c.text, 1}};
      for (const PropertyValue& value : {asValue, asKey}) {
        EXPECT_EQ(PropertyList::isWritable(value, format), writable);
        const auto bytes = PropertyList::serialize(value, format);
        ASSERT_EQ(bytes.has_value(), writable);
        if (bytes) {
          EXPECT_EQ(PropertyList::parse(*bytes), value);
        }
      }
    }
  }
  platform::testing::TemporaryDirectory dir;
  const std::string path = dir / "settings.plist";
  const PropertyValue cut = PropertyValue::Dictionary{{"vpnName", std::string("ev\0il", 5)}};
  // writeFile returns a truthy error for a value holding an unwritable string and leaves no file
  // behind.
  EXPECT_TRUE(PropertyList::writeFile(path, cut, PropertyList::Format::Xml, 0600));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PropertyListTest, TheWritablePartLeavesOutOnlyWhatTheFormatCannotCarryAndSaysWhere) {
  const PropertyValue::Dictionary stored{
      {"vpnName", "vpn\x1B[2J"},
      {"kept", 1},
      {"trustedNetworks", PropertyValue::Array{"home", "Cafe\x01", "office", "x\xFF"}},
      {"nested", PropertyValue::Dictionary{{"a\x01", true}, {"b", PropertyValue()}, {"c", "ok"}}},
  };
  // writablePart drops each leaf the format cannot carry and lists it by slash-joined path. Array
  // elements go by their index in the original array: Cafe\x01 is trustedNetworks/1 and x\xFF is
  // trustedNetworks/3.
  const auto xml = PropertyList::writablePart(stored, PropertyList::Format::Xml);
  ASSERT_TRUE(xml);
  EXPECT_EQ(PropertyValue(xml->dictionary),
            PropertyValue(PropertyValue::Dictionary{
                {"kept", 1},
                {"trustedNetworks", PropertyValue::Array{"home", "office"}},
                {"nested", PropertyValue::Dictionary{{"c", "ok"}}},
            }));
  EXPECT_EQ(xml->dropped, (std::vector<std::string>{"nested/a\x01", "nested/b", "trustedNetworks/1",
                                                    "trustedNetworks/3", "vpnName"}));
  EXPECT_TRUE(PropertyList::serialize(xml->dictionary, PropertyList::Format::Xml));
  // What can be written whole gives nothing to replace it with.
  EXPECT_FALSE(PropertyList::writablePart(xml->dictionary, PropertyList::Format::Xml));

  // Binary carries the control characters; only what is not UTF-8 and the null go.
  const auto binary = PropertyList::writablePart(stored, PropertyList::Format::Binary);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->dropped, (std::vector<std::string>{"nested/b", "trustedNetworks/3"}));
  EXPECT_EQ(binary->dictionary.at("vpnName"), "vpn\x1B[2J");
}

TEST(PropertyListTest, WritesFilesAtomicallyWithTheModeAndReadsThemBack) {
  platform::testing::TemporaryDirectory dir;
  const std::string path = dir / "Info.plist";
  // writeFile returns a falsy value on success, and the file must get exactly mode 0600.
  ASSERT_FALSE(PropertyList::writeFile(path, sampleDictionary(), PropertyList::Format::Xml, 0600));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(PropertyList::readFile(path), sampleDictionary());
  // A missing file reads as nothing, and writing a null value fails.
  EXPECT_FALSE(PropertyList::readFile(dir / "missing.plist"));
  EXPECT_TRUE(PropertyList::writeFile(path, PropertyValue(), PropertyList::Format::Xml, 0600));
}

TEST(PropertyValueTest, TypedReadsOfAnotherTypeReadAsNothing) {
  const PropertyValue integer(42);
  EXPECT_EQ(integer.asInteger(), 42);
  // Only the real read widens an integer; asBool, asString and find on the wrong kind give empty
  // or nullptr.
  EXPECT_EQ(integer.asReal(), 42.0);  // numbers read as reals
  EXPECT_FALSE(integer.asBool());
  EXPECT_EQ(integer.asString(), nullptr);
  const PropertyValue real(1.5);
  EXPECT_FALSE(real.asInteger());
  const PropertyValue flag(true);
  EXPECT_FALSE(flag.asInteger());
  const PropertyValue text("yes");
  EXPECT_FALSE(text.asBool());
  EXPECT_EQ(text.find("anything"), nullptr);
}

TEST(PropertyValueTest, IntegersAboveTheSignedRangeReadOnlyAsUnsigned) {
  const PropertyValue large(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(large.type(), PropertyValue::Type::Integer);
  // uint64 max is still an Integer, but only asUnsignedInteger returns it, and it must not equal
  // -1 even though the bits match.
  EXPECT_FALSE(large.asInteger());
  EXPECT_EQ(large.asUnsignedInteger(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(large.description(), "18446744073709551615");
  EXPECT_NE(large, PropertyValue(-1));
  // A value that fits the signed range has one form, however it was made.
  EXPECT_EQ(PropertyValue(std::uint64_t{7}), PropertyValue(7));
  EXPECT_EQ(PropertyValue(7).asUnsignedInteger(), 7u);
  EXPECT_FALSE(PropertyValue(-7).asUnsignedInteger());
}

TEST(PropertyValueTest, DescriptionNestsValuesReadably) {
  const PropertyValue value = PropertyValue::Dictionary{
      {"a", PropertyValue::Array{1, "two", false}}, {"b", PropertyValue::Data{1, 2}}};
  // Dictionaries print as {key = value; ...}, arrays as (...), booleans as 0 or 1, data as its
  // length, a top-level string without quotes and null as (null).
  EXPECT_EQ(value.description(), "{a = (1, \"two\", 0); b = {length = 2}}");
  EXPECT_EQ(PropertyValue("plain").description(), "plain");
  EXPECT_EQ(PropertyValue().description(), "(null)");
}

}  // namespace
