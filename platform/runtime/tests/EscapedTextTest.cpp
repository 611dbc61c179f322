/*
 * Checks escapedText, which turns arbitrary bytes into text holding no line breaks, terminal
 * controls, line or paragraph separators, direction controls or malformed UTF-8. It does this with
 * fixed cases and by reading each result back through a local decoder. unescaped is the test's own
 * inverse: it accepts only the escape forms escapedText is expected to emit and fails on anything
 * else, so a round trip catches both wrong escapes and stray backslashes. The table test pins the
 * exact output for each category, and the random test checks that escaping is complete and
 * reversible for biased byte strings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform/runtime/EscapedText.h"

namespace platform {
namespace {

// Reads escaped text back to its bytes; nothing when a backslash starts no escape.
std::optional<std::string> unescaped(std::string_view text) {
  // Reads lowercase hex only, so an uppercase digit or any other character makes the whole escape
  // invalid; this also pins the case escapedText must write.
  const auto hex = [](std::string_view digits) -> std::optional<unsigned> {
    unsigned value = 0;
    for (const char digit : digits) {
      const std::size_t at = std::string_view("0123456789abcdef").find(digit);
      if (at == std::string_view::npos) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(at);
    }
    return value;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // A backslash at the very end names no escape, so the text is rejected.
    if (++i == text.size()) return std::nullopt;
    const char kind = text[i];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      bytes += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : '\\';
    } else if (kind == 'x' && i + 2 < text.size() && hex(text.substr(i + 1, 2))) {
      // i stays on the kind letter; i += 2 below and the loop's ++i then step past both digits.
      bytes += static_cast<char>(*hex(text.substr(i + 1, 2)));
      i += 2;
    } else if (kind == 'u' && i + 4 < text.size() && hex(text.substr(i + 1, 4))) {
      const unsigned codePoint = *hex(text.substr(i + 1, 4));
      if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | (codePoint >> 6));
      } else {
        bytes += static_cast<char>(0xE0 | (codePoint >> 12));
        bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      }
      bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

TEST(EscapedTextTest, EscapesEverythingThatCouldActOnALineOrATerminal) {
  const struct {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"printable ASCII", "Cafe \"x\" [1/2] ~", "Cafe \"x\" [1/2] ~"},
      {"UTF-8 that is shown", "Caf\xc3\xa9 \xc2\xa0 \xe2\x80\xaf \xf0\x9f\x98\x80",
       "Caf\xc3\xa9 \xc2\xa0 \xe2\x80\xaf \xf0\x9f\x98\x80"},
      {"backslash", "a\\nb\\x41", "a\\\\nb\\\\x41"},
      {"short forms", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"other C0 controls and DEL", std::string("\0\x07\x1b[2J\x7f", 7), "\\x00\\x07\\x1b[2J\\x7f"},
      {"next line U+0085", "a\xc2\x85z", "a\\u0085z"},
      {"C1 CSI U+009B and the C1 ends",
       "\xc2\x9b"
       "2J\xc2\x80\xc2\x9f",
       "\\u009b2J\\u0080\\u009f"},
      {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
      {"direction embeddings and overrides",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"direction isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\u2066\\u2067\\u2068\\u2069"},
      {"neighbours of the isolates stay", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
      {"lone continuation and bad leads", "a\x80\xff\xc0", "a\\x80\\xff\\xc0"},
      {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"sequence cut short by ASCII", "\xe2\x80z", "\\xe2\\x80z"},
      {"sequence cut short at the end", "ok\xf0\x9f\x98", "ok\\xf0\\x9f\\x98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked both ways: the exact escape, then that the escape decodes back to the
    // original bytes.
    EXPECT_EQ(escapedText(c.text), c.escaped);
    EXPECT_EQ(unescaped(c.escaped), c.text);
  }
}

TEST(EscapedTextTest, KeptBackslashesStayWhileControlsAreStillEscaped) {
  // With Backslash::kept the literal backslash-n passes through unchanged, while the real newline
  // also becomes backslash-n, so this output is only compared and never decoded.
  EXPECT_EQ(escapedText("a\\nb\\\\\n\x1b\xc2\x9b", Backslash::kept), "a\\nb\\\\\\n\\x1b\\u009b");
}

// Any bytes at all: the result holds nothing that needs escaping, and it reads back to
// exactly the bytes it came from.
TEST(EscapedTextTest, AnyBytesGiveOneLineThatReadsBackToThem) {
  // A fixed seed makes every run produce the same byte strings, so a failure can be reproduced.
  std::mt19937 random(20261213);
  // Bytes biased towards the interesting ones: UTF-8 leads, continuations, controls.
  const std::string alphabet = std::string(
      "\0\x01\n\r\t\x1b\x7f\\ax\x80\x85\x9b\xa8\xa9\xaa\xae"
      "\xa6\xc2\xc3\xe2\x80\x81\xed\xf0\xf4\xff",
      27);
  // The alphabet's length is given as 27 so its leading NUL counts; pick spans all 27 indices.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  // 20000 strings of 0 to 24 bytes, the empty string included.
  for (int run = 0; run < 20000; ++run) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) bytes += alphabet[pick(random)];
    const std::string escaped = escapedText(bytes);
    // Nothing is left to escape but the escapes' own backslashes.
    std::string doubled;
    for (const char character : escaped)
      doubled += character == '\\' ? "\\\\" : std::string(1, character);
    // Escaping the output again may only double its backslashes; any other change means the first
    // pass left a byte that still needs escaping.
    ASSERT_EQ(escapedText(escaped), doubled) << escaped;
    ASSERT_EQ(unescaped(escaped), bytes) << escaped;
  }
}

}  // namespace
}  // namespace platform
