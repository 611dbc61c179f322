/*
 * Checks that Base64 encoding pads output to four-character groups and that decoding returns
 * nullopt for text that is not strictly well-formed.
 */
#include <gtest/gtest.h>

#include "msgkit/Base64.h"

namespace msgkit {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\x0A\x00\x00\x01", 4), "CgAAAQ=="},
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64::encode(c.bytes), c.text);
    EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Test, RefusesTextThatIsNotWellFormed) {
  // The refused forms include missing or surplus padding, data after padding, an inner space or
  // trailing newline, and the URL-safe alphabet.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zg=a", "Zm 9", "Zm9v\n", "Zm-_", "===="}) {
    EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace msgkit
