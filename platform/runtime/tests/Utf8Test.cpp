/*
 * Tests the UTF-8 helpers against tables of named byte strings. isValidUtf8 checks
 * well-formedness, isXmlText checks the narrower set XML can hold, textFromBytes repairs arbitrary
 * bytes, and utf8SequenceLength decodes one leading sequence. Each row's name is streamed into the
 * failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/Utf8.h"

namespace platform {
namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

TEST(Utf8Test, AcceptsWellFormedAndRefusesEveryIllFormedSequence) {
  // Rows that hold a zero byte are built with the length-taking std::string constructor, because a
  // plain literal would end at that byte.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii with a NUL", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate half", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"0xFF", "\xFF", false},
      {"truncated at the end", "ok\xE2\x82", false},
      {"ascii where a continuation belongs", "\xE2\x82z", false},
      {"valid, then a bad byte", "\xC3\xA9\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
}

TEST(Utf8Test, XmlTextIsUtf8OfTheCharactersXmlCanCarry) {
  // Well-formed input is not enough here. Zero bytes, controls below space other than tab, line
  // feed and carriage return, and the two noncharacter rows are refused. Delete and C1 controls
  // pass.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"tab, line feed, carriage return", "a\tb\nc\rd", true},
      {"delete and C1 controls", "\x7F\xC2\x85", true},
      {"replacement character", "\xEF\xBF\xBD", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"a NUL", std::string("ev\0il", 5), false},
      {"U+0001", "a\x01", false},
      {"escape", "\x1B[2J", false},
      {"U+001F", "\x1F", false},
      {"U+FFFE", "\xEF\xBF\xBE", false},
      {"U+FFFF", "x\xEF\xBF\xBF", false},
      {"not UTF-8", "name\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isXmlText(c.text), c.valid) << c.name;
}

TEST(Utf8Test, TextFromBytesReplacesZeroBytesAndIllFormedBytesOnly) {
  // Each ill-formed byte becomes its own replacement character: in the truncated row, two leftover
  // bytes give two replacements before the z. Zero bytes are replaced too, but controls that
  // isXmlText refuses pass through unchanged.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"controls and U+FFFF stay", "Cafe\x01\x1B\xEF\xBF\xBF", "Cafe\x01\x1B\xEF\xBF\xBF"},
      {"a zero byte", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"Latin-1", "Caf\xE9", "Caf\xEF\xBF\xBD"},
      {"truncated, then ASCII", "\xE2\x82z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"well-formed between bad bytes", "\xFF\xC3\xA9\x80", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textFromBytes(c.bytes), c.text) << c.name;
    // Whatever the input, the repaired text must pass isValidUtf8.
    EXPECT_TRUE(isValidUtf8(textFromBytes(c.bytes))) << c.name;
  }
}

TEST(Utf8Test, SequenceLengthReadsOnlyTheFirstSequence) {
  const struct {
    std::string text;
    std::size_t length;
    char32_t codePoint;
  } cases[] = {
      {"a\xFF", 1, U'a'},
      {"\xC2\x85rest", 2, U'\u0085'},
      {"\xE2\x80\xA8\x80", 3, U'\u2028'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\xE2\x80", 0, U'?'},
      {"\xC0\xAF", 0, U'?'},
      {"", 0, U'?'},
  };
  for (const auto& c : cases) {
    // The '?' preset lets each refused row also check that the output is left untouched. Length 0
    // is expected for empty, truncated and overlong starts.
    char32_t codePoint = U'?';
    EXPECT_EQ(utf8SequenceLength(c.text, codePoint), c.length) << c.text;
    EXPECT_EQ(codePoint, c.codePoint) << c.text;
  }
}

}  // namespace
}  // namespace platform
