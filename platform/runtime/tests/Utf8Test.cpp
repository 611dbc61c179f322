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

}  // namespace
}  // namespace platform
