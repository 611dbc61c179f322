/*
 * Tests the archive format from both sides: round trips of each value type, the exact bytes of a
 * small object, and refusal of every truncation and of hand-built damaged input. It also tests the
 * depth and size limits at their edges and that encode refuses what decode would refuse. The
 * helpers build bytes without the encoder, so decode tests do not rest on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/archive/KeyedArchive.h"

namespace platform {
namespace {

using Object = ArchiveValue::Object;

// The kinds decode accepts in these tests; "Widget" in the refusal cases is outside them.
const std::vector<std::string_view> kKinds = {"Box", "Label"};

// Hand-made archive bytes.
std::string count(std::uint32_t value) {
  // Four big-endian bytes: count(2) gives three zero bytes then 2.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}
// A length-prefixed string: text("a") is count(1) followed by "a".
std::string text(std::string_view value) {
  return count(static_cast<std::uint32_t>(value.size())) + std::string(value);
}
// Prepends the five-byte header of magic and version 1.
std::string archive(const std::string& body) { return std::string("VYKA\x01", 5) + body; }
// Tags.
const std::string kNull(1, '\x00'), kFalse = "\x01", kTrue = "\x02", kInteger = "\x03",
                                    kUnsigned = "\x04", kText = "\x06", kArray = "\x09",
                                    kDictionary = "\x0A", kObject = "\x0B";

// Covers each property type with edge values: an empty key, the lowest and highest integers,
// non-ASCII text, data holding zero bytes, a negative date with odd nanoseconds, and empty
// containers. It also holds an object inside an object.
ArchiveValue sample() {
  PropertyValue::Dictionary settings{
      {"", PropertyValue(false)},
      {"count", PropertyValue(std::int64_t{-7})},
      {"large", PropertyValue(std::numeric_limits<std::uint64_t>::max())},
      {"ratio", PropertyValue(0.25)},
      {"name", PropertyValue("Zürich")},
      {"bytes", PropertyValue(PropertyValue::Data{0, 1, 0xFF})},
      {"when", PropertyValue(PropertyValue::Date(std::chrono::nanoseconds(-1'500'000'001)))},
      {"list", PropertyValue(PropertyValue::Array{PropertyValue(), PropertyValue(true),
                                                  PropertyValue(PropertyValue::Array{})})},
      {"empty", PropertyValue(PropertyValue::Dictionary{})},
  };
  // A null field must come back as a null field, not vanish.
  Object label{"Label", {{"text", PropertyValue("hi")}, {"missing", ArchiveValue()}}};
  return Object{"Box", {{"settings", PropertyValue(settings)}, {"label", label}}};
}

TEST(KeyedArchiveTest, EveryKindOfValueSurvivesEncodingAndDecoding) {
  const std::vector<ArchiveValue> values = {
      ArchiveValue(),
      PropertyValue(true),
      PropertyValue(std::numeric_limits<std::int64_t>::min()),
      PropertyValue(""),
      Object{"Label"},
      sample(),
  };
  for (const ArchiveValue& value : values) {
    const auto bytes = KeyedArchive::encode(value);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(KeyedArchive::decode(*bytes, kKinds), value);
  }
}

TEST(KeyedArchiveTest, WritesTheDocumentedBytes) {
  // Fields are given as "b" then "a", but the expected bytes have "a" first.
  const ArchiveValue value =
      Object{"Label",
             {{"b", PropertyValue(PropertyValue::Array{PropertyValue(true), PropertyValue(1)})},
              {"a", ArchiveValue()}}};
  // The integer 1 takes eight big-endian bytes: seven zeros, then 1.
  const std::string expected =
      archive(kObject + text("Label") + count(2) + text("a") + kNull + text("b") + kArray +
              count(2) + kTrue + kInteger + std::string(7, '\0') + "\x01");
  EXPECT_EQ(KeyedArchive::encode(value), expected);
}

TEST(KeyedArchiveTest, EveryTruncationDecodesToNothing) {
  const std::string bytes = *KeyedArchive::encode(sample());
  // Every proper prefix, from empty up, must decode to nothing, never to part of the value.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(KeyedArchive::decode(bytes.substr(0, size), kKinds)) << size;
  }
}

TEST(KeyedArchiveTest, RefusesDamagedOrForeignBytes) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"valid, for reference", archive(kArray + count(1) + kTrue)},
      {"foreign magic", "VYKB\x01" + kTrue},
      {"later version", std::string("VYKA\x02") + kTrue},
      {"no value", archive("")},
      {"trailing byte", archive(kTrue + kTrue)},
      {"unknown tag", archive("\x0C")},
      {"text that is not UTF-8", archive(kText + text("\xC3\x28"))},
      {"key that is not UTF-8", archive(kDictionary + count(1) + text("\xFF") + kTrue)},
      {"keys out of order",
       archive(kDictionary + count(2) + text("b") + kTrue + text("a") + kTrue)},
      {"repeated key", archive(kDictionary + count(2) + text("a") + kTrue + text("a") + kTrue)},
      {"small integer in unsigned form", archive(kUnsigned + std::string(8, '\0'))},
      {"count beyond the bytes", archive(kArray + count(0xFFFFFFFF) + kTrue)},
      {"count beyond the value limit", archive(kArray + count(KeyedArchive::kMaxValues) +
                                               std::string(KeyedArchive::kMaxValues, kTrue[0]))},
      {"length beyond the bytes", archive(kText + count(5) + "abc")},
      {"object inside an array", archive(kArray + count(1) + kObject + text("Box") + count(0))},
      {"object of a kind not allowed", archive(kObject + text("Widget") + count(0))},
      {"field of a kind not allowed",
       archive(kObject + text("Box") + count(1) + text("f") + kObject + text("Widget") + count(0))},
      {"object without a kind", archive(kObject + text("") + count(0))},
      {"fields out of order",
       archive(kObject + text("Box") + count(2) + text("b") + kNull + text("a") + kNull)},
  };
  // The reference case must decode, so the others fail because of their damage and not the
  // helpers.
  EXPECT_TRUE(KeyedArchive::decode(cases[0].bytes, kKinds));
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    EXPECT_FALSE(KeyedArchive::decode(cases[i].bytes, kKinds)) << cases[i].what;
  }
}

TEST(KeyedArchiveTest, NestingUpToTheLimitIsRead) {
  std::string body;
  // This builds kMaxDepth - 1 arrays, so the true sits at depth 32, the limit. One more array puts
  // it at 33.
  for (std::size_t depth = 1; depth < KeyedArchive::kMaxDepth; ++depth) body += kArray + count(1);
  EXPECT_TRUE(KeyedArchive::decode(archive(body + kTrue), kKinds));
  EXPECT_FALSE(KeyedArchive::decode(archive(body + kArray + count(1) + kTrue), kKinds));
}

TEST(KeyedArchiveTest, AnArchiveOverTheSizeLimitIsNotRead) {
  // Header, tag and length take ten bytes.
  const std::size_t largest = KeyedArchive::kMaxArchiveSize - 10;
  EXPECT_TRUE(KeyedArchive::decode(archive(kText + text(std::string(largest, 'a'))), kKinds));
  EXPECT_FALSE(KeyedArchive::decode(archive(kText + text(std::string(largest + 1, 'a'))), kKinds));
}

TEST(KeyedArchiveTest, RefusesToEncodeWhatCouldNotBeDecoded) {
  ArchiveValue deep = PropertyValue(true);
  // kMaxDepth objects around the true put it at depth 33, one past the limit.
  for (std::size_t depth = 0; depth < KeyedArchive::kMaxDepth; ++depth) {
    deep = Object{"Box", {{"inner", deep}}};
  }
  const struct {
    const char* what;
    ArchiveValue value;
  } cases[] = {
      {"text that is not UTF-8", PropertyValue("\xC3\x28")},
      {"key that is not UTF-8",
       PropertyValue(PropertyValue::Dictionary{{"\xFF", PropertyValue()}})},
      {"field name that is not UTF-8", Object{"Box", {{"\xFF", ArchiveValue()}}}},
      {"kind that is not UTF-8", Object{"\xFF"}},
      {"empty kind", Object{""}},
      {"over-long kind", Object{std::string(KeyedArchive::kMaxKindLength + 1, 'k')}},
      {"nesting beyond the limit", deep},
      {"too many values",
       PropertyValue(PropertyValue::Array(KeyedArchive::kMaxValues, PropertyValue(true)))},
      {"over the size limit", PropertyValue(PropertyValue::Data(KeyedArchive::kMaxArchiveSize, 0))},
  };
  // The array case holds kMaxValues elements plus itself, one value too many. The data case
  // exceeds the size limit once the header is added.
  for (const auto& [what, value] : cases) EXPECT_FALSE(KeyedArchive::encode(value)) << what;
}

}  // namespace
}  // namespace platform
