/*
 * Tests Uuid's text forms. uuidString writes upper-case hex in 8-4-4-4-12 groups, fromString reads
 * only that hyphenated form in either case, and fromHexDigits reads only 32 bare hex digits.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Uuid.h"

namespace platform {
namespace {

TEST(UuidTest, TextFormIsUpperCaseInFiveGroupsAndReadsBackInEitherCase) {
  Uuid::Bytes bytes{};
  // Byte i is 0x0F + 16·i, so byte 0 is 0x0F, byte 1 is 0x1F and byte 15 is 0xFF. Every pair then
  // differs in its high digit, so any misplaced byte shows.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(0x0F + i * 16);
  const Uuid uuid(bytes);
  EXPECT_EQ(uuid.uuidString(), "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF");
  EXPECT_EQ(Uuid::fromString("0f1f2f3f-4f5f-6f7f-8f9f-afbfcfdfefff"), uuid);
  EXPECT_EQ(Uuid(Uuid::Bytes{}).uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidTest, AnythingButTheHyphenatedFormIsRefused) {
  for (const char* text :
       {"", "0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF", "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFF",
        "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFFF", "0F1F2F3F-4F5F-6F7F-8F9FAAFBFCFDFEFF",
        "0G1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF", "{F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFF}"}) {
    EXPECT_FALSE(Uuid::fromString(text)) << text;
  }
}

TEST(UuidTest, HexDigitsWithoutHyphensReadInEitherCaseAndNothingElse) {
  EXPECT_EQ(Uuid::fromHexDigits("0f1f2f3f4f5f6f7f8f9fAFBFCFDFEFFF"),
            Uuid::fromString("0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF"));
  // The refused inputs are the hyphenated form, 31 digits, 33 digits, a non-hex digit and a
  // leading space, so callers must trim first.
  for (const char* text :
       {"", "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF", "0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
        "0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF0", "0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFG",
        " 0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"}) {
    EXPECT_FALSE(Uuid::fromHexDigits(text)) << text;
  }
}

}  // namespace
}  // namespace platform
