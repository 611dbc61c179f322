/*
 * Covers hexLower, hexUpper and bytesFromHex: two digits per byte on output, either case on input,
 * and refusal of anything but complete digit pairs.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/Hex.h"

namespace platform {
namespace {

TEST(HexTest, WritesTwoDigitsPerByteInEitherCase) {
  // The explicit length 6 keeps the leading NUL.
  const std::string bytes("\x00\x0a\x7f\x80\xff\xAB", 6);
  EXPECT_EQ(hexLower(bytes), "000a7f80ffab");
  EXPECT_EQ(hexUpper(bytes), "000A7F80FFAB");
  EXPECT_EQ(hexLower(""), "");
}

TEST(HexTest, ReadsPairsOfDigitsAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Odd length, a non-hex digit, a 0x prefix, a space and a sign each give nullopt, while mixed
  // case reads fine.
  const Case cases[] = {
      {"", std::string()},    {"000a7F80fFAB", std::string("\x00\x0a\x7f\x80\xff\xab", 6)},
      {"abc", std::nullopt},  {"0g", std::nullopt},
      {"0x0a", std::nullopt}, {"0a 0b", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesFromHex(c.text), c.bytes) << c.text;
}

TEST(HexTest, ReadsBackWhatItWrites) {
  std::string every;
  // All 256 byte values must survive a round trip in both cases.
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  EXPECT_EQ(bytesFromHex(hexLower(every)), every);
  EXPECT_EQ(bytesFromHex(hexUpper(every)), every);
}

}  // namespace
}  // namespace platform
