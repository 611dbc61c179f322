#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/runtime/BoundedPropertyListReader.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/BinaryPropertyListBuilder.h"

namespace platform {
namespace {

using testing::BinaryPropertyListBuilder;

constexpr PropertyListLimits kSmall{.maxBytes = 4096, .maxDepth = 4, .maxObjects = 10};
// A peer's message: megabytes of bytes and a million objects.
constexpr PropertyListLimits kMessage{
    .maxBytes = 8 * 1024 * 1024, .maxDepth = 64, .maxObjects = 1 << 20};

std::string xmlList(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

std::string nestedXml(std::size_t levels) {
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += "<array>";
  for (std::size_t i = 0; i < levels; ++i) body += "</array>";
  return xmlList(body);
}

// Nested arrays, `levels` deep with the outermost counting, in both formats.
PropertyValue nestedValue(std::size_t levels) {
  PropertyValue value = PropertyValue::Array{};
  for (std::size_t i = 1; i < levels; ++i) value = PropertyValue::Array{std::move(value)};
  return value;
}

std::string binary(const PropertyValue& value) {
  return *PropertyList::serialize(value, PropertyList::Format::Binary);
}

long refusalCode(const BoundedPropertyListReader& reader, const std::string& bytes) {
  const auto result = reader.read(bytes);
  return result ? 0 : result.error().code;
}

TEST(BoundedPropertyListReaderTest, ListsAtTheLimitsAreReadAndOneMoreIsRefused) {
  const BoundedPropertyListReader reader(kSmall);
  // Ten objects: the array and nine strings (a writer may share equal strings; these
  // differ).
  PropertyValue::Array nine;
  for (int i = 0; i < 9; ++i) nine.emplace_back(std::to_string(i));
  PropertyValue::Array ten = nine;
  ten.emplace_back("9");
  std::string nineXml = "<array>";
  for (int i = 0; i < 9; ++i) nineXml += "<string>" + std::to_string(i) + "</string>";
  const std::string tenXml = nineXml + "<true/></array>";
  nineXml += "</array>";
  struct Case {
    const char* name;
    std::string bytes;
    long code;
  } cases[] = {
      {"binary, depth 4", binary(nestedValue(4)), 0},
      {"binary, depth 5", binary(nestedValue(5)), ELOOP},
      {"xml, depth 4", nestedXml(4), 0},
      {"xml, depth 5", nestedXml(5), ELOOP},
      {"xml, empty arrays nest nothing", xmlList("<array><array/><array/></array>"), 0},
      {"binary, 10 objects", binary(nine), 0},
      {"binary, 11 objects", binary(ten), E2BIG},
      {"xml, 10 objects", xmlList(nineXml), 0},
      {"xml, 11 objects", xmlList(tenXml), E2BIG},
      {"bytes over the limit", xmlList("<string>" + std::string(4096, 'a') + "</string>"),
       EMSGSIZE},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalCode(reader, c.bytes), c.code) << c.name;
}

TEST(BoundedPropertyListReaderTest, SharedReferencesCountOncePerReference) {
  // One string referenced from three places of a dictionary: 1 + 2 keys + 2 values,
  // and the array holding the value twice with its own string.
  BinaryPropertyListBuilder builder;
  const auto shared = builder.addString("shared");
  const auto array = builder.addArray({shared, shared});
  const auto key = builder.addString("k");
  const auto other = builder.addString("l");
  const auto top = builder.addDictionary({{key, array}, {other, shared}});
  const std::string bytes = builder.build(top);

  const auto read = BoundedPropertyListReader(
                        PropertyListLimits{.maxBytes = 4096, .maxDepth = 3, .maxObjects = 7})
                        .read(bytes);
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(read.value(), PropertyValue(PropertyValue::Dictionary{
                              {"k", PropertyValue::Array{"shared", "shared"}}, {"l", "shared"}}));
  EXPECT_EQ(refusalCode(BoundedPropertyListReader(
                            PropertyListLimits{.maxBytes = 4096, .maxDepth = 3, .maxObjects = 6}),
                        bytes),
            E2BIG);
}

TEST(BoundedPropertyListReaderTest, SharedContainersCountOncePerReferenceAsTheyNest) {
  // A dictionary holding one array under both its keys: 1 + 2 keys + 2 * (1 + 2)
  // objects, three levels.
  BinaryPropertyListBuilder twice;
  const auto string = twice.addString("s");
  const auto pair = twice.addArray({string, string});
  const std::string sharedTwice = twice.build(
      twice.addDictionary({{twice.addString("k"), pair}, {twice.addString("l"), pair}}));
  // An array holding a one-string array six times and, in one more array, a seventh
  // time: more entries into containers than there are objects, 1 + 6 * 2 + (1 + 2)
  // objects, four levels.
  BinaryPropertyListBuilder often;
  const auto one = often.addArray({often.addString("s")});
  const std::string sharedOften =
      often.build(often.addArray({one, one, one, one, one, one, often.addArray({one})}));
  // Two arrays holding each other, among more objects than the nesting allows levels.
  BinaryPropertyListBuilder loop;
  const auto outer = loop.addArray({1});
  loop.addArray({outer});
  for (int i = 0; i < 5; ++i) loop.addString("unused");
  const std::string itself = loop.build(outer);

  struct Case {
    const char* name;
    const std::string& bytes;
    std::size_t maxDepth;
    std::size_t maxObjects;
    long code;
  } cases[] = {
      {"shared twice, every object", sharedTwice, 3, 9, 0},
      {"shared twice, one object fewer", sharedTwice, 3, 8, E2BIG},
      {"shared twice, one level fewer", sharedTwice, 2, 9, ELOOP},
      {"shared often, every object", sharedOften, 4, 16, 0},
      {"shared often, one object fewer", sharedOften, 4, 15, E2BIG},
      {"shared often, one level fewer", sharedOften, 3, 16, ELOOP},
      {"inside itself, deeper than the limit first", itself, 4, 10, EINVAL},
  };
  for (const Case& c : cases) {
    const BoundedPropertyListReader reader(
        PropertyListLimits{.maxBytes = 4096, .maxDepth = c.maxDepth, .maxObjects = c.maxObjects});
    EXPECT_EQ(refusalCode(reader, c.bytes), c.code) << c.name;
  }
  const PropertyValue::Array strings{"s", "s"};
  EXPECT_EQ(PropertyList::parse(sharedTwice),
            PropertyValue(PropertyValue::Dictionary{{"k", strings}, {"l", strings}}));
  const PropertyValue::Array oneString{"s"};
  EXPECT_EQ(
      PropertyList::parse(sharedOften),
      PropertyValue(PropertyValue::Array{oneString, oneString, oneString, oneString, oneString,
                                         oneString, PropertyValue::Array{oneString}}));
}

TEST(BoundedPropertyListReaderTest, HostileBinaryListsAreRefusedBeforeAnythingIsBuilt) {
  // A hundred and some bytes that expand to 14^7 (about 10^8) objects.
  const std::string bomb = BinaryPropertyListBuilder::sharedReferenceBomb(7, 14);
  ASSERT_LT(bomb.size(), 160u);
  BinaryPropertyListBuilder cycle;
  const auto self = cycle.addArray({1});
  cycle.addArray({self});
  BinaryPropertyListBuilder outOfRange;
  outOfRange.addArray({5});
  const BoundedPropertyListReader reader(
      PropertyListLimits{.maxBytes = 8 * 1024 * 1024, .maxDepth = 64, .maxObjects = 1 << 18});
  struct Case {
    const char* name;
    std::string bytes;
    long code;
  } cases[] = {
      {"shared references that expand", bomb, E2BIG},
      {"a small expansion, still past one object a byte",
       BinaryPropertyListBuilder::sharedReferenceBomb(3, 14), E2BIG},
      // Its offset table alone claims more objects than the limit.
      {"a million nested arrays", BinaryPropertyListBuilder::nestedArrays(1'150'000), E2BIG},
      {"a hundred thousand nested arrays", BinaryPropertyListBuilder::nestedArrays(100'000), ELOOP},
      {"an array that holds itself", cycle.build(self), EINVAL},
      {"a reference past the objects", outOfRange.build(0), EINVAL},
      {"a trailer cut short", std::string(bomb, 0, bomb.size() - 1), EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalCode(reader, c.bytes), c.code) << c.name;
}

TEST(BoundedPropertyListReaderTest, XmlThatHidesOrMisnestsTagsIsRefused) {
  const BoundedPropertyListReader reader(kSmall);
  struct Case {
    const char* name;
    std::string bytes;
    long code;
  } cases[] = {
      {"a comment passes", xmlList("<!-- a note --><array><true/></array>"), 0},
      // A comment ends where the library ends it, at "-->", whatever it holds.
      {"a comment with a '>'", xmlList("<!-- > " + nestedXml(5) + " --><true/>"), 0},
      {"a closing tag of the other kind", xmlList("<array></dict>"), EINVAL},
      {"a closing tag with nothing open", xmlList("</array><array>"), EINVAL},
      {"a tag inside a tag", xmlList("<array <array>></array>"), EINVAL},
      {"a tag left open", xmlList("<array"), EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalCode(reader, c.bytes), c.code) << c.name;
}

// `open` and `close` repeated `levels` times around a true.
std::string wrapped(const std::string& open, const std::string& close, std::size_t levels) {
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += open;
  body += "<true/>";
  for (std::size_t i = 0; i < levels; ++i) body += close;
  return xmlList(body);
}

// Four levels of `level` around a true: arrays whose closing tags the library passes
// over, then four closing tags that are its own. A count that sees the passed-over ones
// is matched up again by four arrays that only it sees, in a comment.
std::string hiddenNesting(const std::string& level) {
  std::string body;
  for (int i = 0; i < 4; ++i) body += level;
  body += "<true/><!-- > <array><array><array><array> -->";
  for (int i = 0; i < 4; ++i) body += "</array>";
  return xmlList(body);
}

TEST(BoundedPropertyListReaderTest, XmlTagsAreMeasuredAsTheLibraryReadsThem) {
  const BoundedPropertyListReader reader(
      PropertyListLimits{.maxBytes = 4096, .maxDepth = 4, .maxObjects = 100});
  const std::string zero(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    long code;
  } cases[] = {
      // The library ends a name at a zero byte and nests these; nothing else reads them.
      {"arrays named with a zero byte", wrapped("<array" + zero + ">", "</array" + zero + ">", 5),
       EINVAL},
      {"a dictionary named with a zero byte",
       xmlList("<dict" + zero + "><key>k</key><true/></dict" + zero + ">"), EINVAL},
      {"a closing tag named with a zero byte", xmlList("<array><true/></array" + zero + ">"),
       EINVAL},
      {"a name with a byte no name has", xmlList("<array\x01><true/></array>"), EINVAL},
      {"a name that runs on past a '/'", xmlList("<array/x><true/></array>"), EINVAL},
      // A closing tag the library passes over is passed over by the count too.
      {"a closing tag inside a comment", hiddenNesting("<array><!-- ></array> -->"), ELOOP},
      {"a closing tag inside a quoted attribute", hiddenNesting("<array x=\"></array>\">"), ELOOP},
      {"a closing tag inside character data",
       hiddenNesting("<array><string><![CDATA[></array>]]></string>"), ELOOP},
      {"a quoted '>' in an attribute", xmlList("<array x=\">\"><true/></array>"), 0},
      {"spaces before the end of tags", xmlList("<array ><true /></array >"), 0},
      {"a document type with its own declarations",
       "<!DOCTYPE plist [ <!ENTITY x \"]>\"> ]>" + nestedXml(3).substr(39), 0},
      {"an empty closing tag", xmlList("<array><true/></array/>"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalCode(reader, c.bytes), c.code) << c.name;
}

TEST(BoundedPropertyListReaderTest, NoByteAfterAContainerNameHidesItsNesting) {
  // Whatever byte follows the name, five arrays nested are refused: as too deep where
  // the name ends there, as malformed where it does not.
  const BoundedPropertyListReader reader(kSmall);
  for (int byte = 0; byte < 256; ++byte) {
    const std::string after(1, static_cast<char>(byte));
    const std::string arrays = wrapped("<array" + after + ">", "</array" + after + ">", 5);
    const std::string dictionaries =
        wrapped("<dict" + after + "><key>k</key>", "</dict" + after + ">", 5);
    EXPECT_FALSE(reader.read(arrays)) << "array, byte " << byte;
    EXPECT_FALSE(reader.read(dictionaries)) << "dict, byte " << byte;
  }
}

// A binary list of one `true` whose offset table claims `claimed` objects, every entry
// pointing at that one.
std::string claimingObjects(std::size_t claimed) {
  std::string bytes = "bplist00\x09";
  bytes.append(claimed, '\x08');
  std::string trailer(32, '\0');
  trailer[6] = 1;  // offset width
  trailer[7] = 1;  // reference width
  const std::uint64_t tableOffset = 9;
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<char>(claimed >> (56 - 8 * i));
    trailer[24 + i] = static_cast<char>(tableOffset >> (56 - 8 * i));
  }
  return bytes + trailer;
}

TEST(BoundedPropertyListReaderTest, ObjectTablesBeyondTheLimitOrTheBytesAreRefusedUnread) {
  // The top object is a lone true, so a refusal for too many objects can only come from
  // the claim in the trailer, which is measured before anything is set aside for it.
  const BoundedPropertyListReader reader(kMessage);
  EXPECT_EQ(refusalCode(reader, claimingObjects(1)), 0);
  EXPECT_EQ(refusalCode(reader, claimingObjects(8'000'000)), E2BIG);
  // Within the limit, but more objects than there are bytes for them.
  EXPECT_EQ(refusalCode(reader, claimingObjects(1'000'000)), EINVAL);
}

TEST(BoundedPropertyListReaderTest, XmlIsRefusedWhereOnlyBinaryIsRead) {
  PropertyListLimits limits = kSmall;
  limits.readsXml = false;
  const BoundedPropertyListReader reader(limits);
  EXPECT_EQ(refusalCode(reader, xmlList("<true/>")), EINVAL);
  EXPECT_EQ(refusalCode(reader, binary(PropertyValue(true))), 0);
}

TEST(BoundedPropertyListReaderTest, FilesAreReadWithinTheFileLimits) {
  EXPECT_FALSE(PropertyList::parse(BinaryPropertyListBuilder::sharedReferenceBomb(7, 14)));
  EXPECT_FALSE(PropertyList::parse(nestedXml(PropertyList::kFileLimits.maxDepth + 1)));
  EXPECT_TRUE(PropertyList::parse(nestedXml(PropertyList::kFileLimits.maxDepth)));
}

}  // namespace
}  // namespace platform
