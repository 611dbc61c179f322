/*
 * Turns the bytes of a localized string table into a sorted key-to-value map. StringsFile::parse
 * sends binary property lists, and text that opens with an XML or plist tag after white space, to
 * fromPropertyList. Everything else is decoded to UTF-8 by decode and read by Parser. Parser walks
 * one string_view with a single offset, position_, that every helper advances; a failing helper
 * leaves it at the fault, and fail reports it. Code points from escapes and UTF-16 all pass
 * through appendUtf8.
 */
#include "platform/runtime/StringsFile.h"

#include <cctype>
#include <cstdint>

#include "platform/runtime/Format.h"
#include "platform/runtime/PropertyList.h"

namespace platform {
namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; surrogates and values past U+10FFFF become U+FFFD.
// Example: U+00E9 is below 0x800, so it gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads 16-bit units in the given byte order, and the loop bound ignores a trailing odd byte. A
// high surrogate followed by a low one is joined: 0xD83D and 0xDE00 give 0x10000 + (0x3D<<10) +
// 0x200 = U+1F600. A lone surrogate reaches appendUtf8 and becomes U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto unitAt = [&](std::size_t i) -> char16_t {
    const auto first = static_cast<std::uint8_t>(bytes[i]);
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = unitAt(i);
    // i + 3 < size makes sure a whole second unit exists before unitAt reads it.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendUtf8(out, unit);
  }
  return out;
}

// UTF-16 text without a byte-order mark shows itself by zero bytes in every other
// position; which half is zero tells the byte order.
std::string decode(std::string_view bytes) {
  // The UTF-8 mark is only stripped, and the bytes are kept as they are; each UTF-16 mark fixes
  // the byte order of the rest.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16ToUtf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16ToUtf8(bytes.substr(2), true);
  // The guess needs a non-empty, even length. Example: bytes 'a',0,'b',0 are 2 units with two
  // zeros at odd offsets and none at even ones; 2*2 > 2, so they are read as little-endian.
  // Without such a clear split, the bytes are kept as UTF-8.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    std::size_t evenZeros = 0;
    std::size_t oddZeros = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') ++(i % 2 == 0 ? evenZeros : oddZeros);
    }
    const std::size_t units = bytes.size() / 2;
    if (oddZeros * 2 > units && evenZeros == 0) return utf16ToUtf8(bytes, false);
    if (evenZeros * 2 > units && oddZeros == 0) return utf16ToUtf8(bytes, true);
  }
  return std::string(bytes);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Reads entries until only space and comments remain, so empty text gives an empty table. A key
  // given twice keeps its last value through insert_or_assign. Any error returns nothing and drops
  // the entries read so far.
  std::optional<StringsFile::Table> parse(std::string* failure) {
    StringsFile::Table table;
    for (;;) {
      if (!skipSpaceAndComments()) return fail(failure, "unterminated comment");
      if (atEnd()) return table;
      auto key = token();
      if (!key) return fail(failure, "expected a key");
      if (!skipSpaceAndComments()) return fail(failure, "unterminated comment");
      // A key followed directly by ';' is an entry whose value is the key itself.
      if (peek() == ';') {
        ++position_;
        table.insert_or_assign(*key, *key);
        continue;
      }
      if (peek() != '=') return fail(failure, "expected '=' or ';'");
      ++position_;
      if (!skipSpaceAndComments()) return fail(failure, "unterminated comment");
      auto value = token();
      if (!value) return fail(failure, "expected a value");
      if (!skipSpaceAndComments()) return fail(failure, "unterminated comment");
      if (peek() != ';') return fail(failure, "expected ';'");
      ++position_;
      table.insert_or_assign(std::move(*key), std::move(*value));
    }
  }

 private:
  bool atEnd() const { return position_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[position_]; }

  std::optional<StringsFile::Table> fail(std::string* failure, const char* what) const {
    // position_ is where the failing step stopped, giving messages such as "expected ';' at offset
    // 17".
    if (failure) *failure = format("%s at offset %zu", what, position_);
    return std::nullopt;
  }

  // False only for a block comment that never ends.
  bool skipSpaceAndComments() {
    while (!atEnd()) {
      const char c = text_[position_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++position_;
      } else if (text_.substr(position_).starts_with("//")) {
        const std::size_t end = text_.find('\n', position_);
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(position_).starts_with("/*")) {
        const std::size_t end = text_.find("*/", position_ + 2);
        if (end == std::string_view::npos) return false;
        position_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // The characters an unquoted key or value may hold; any other character ends the token.
  static bool isBareCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
           c == ':' || c == '/' || c == '-';
  }

  // Returns nothing when neither a quote nor a bare character starts here, such as at '=' or at
  // the end.
  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    const std::size_t start = position_;
    while (!atEnd() && isBareCharacter(text_[position_])) ++position_;
    if (position_ == start) return std::nullopt;
    return std::string(text_.substr(start, position_ - start));
  }

  // Takes exactly `count` hex digits as one number and moves past them only on success. Too few
  // bytes, or a non-hex character, leave position_ unchanged and return nothing.
  std::optional<std::uint32_t> hexDigits(std::size_t count) {
    if (position_ + count > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : std::tolower(c) - 'a' + 10);
    }
    position_ += count;
    return value;
  }

  // Starts on the opening quote and returns the text up to the closing quote, with escapes
  // resolved. Reaching the end first, inside the text or right after a backslash, returns nothing.
  std::optional<std::string> quoted() {
    ++position_;  // the opening quote
    std::string out;
    while (!atEnd()) {
      const char c = text_[position_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      const char escaped = text_[position_++];
      switch (escaped) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'v':
          out += '\v';
          break;
        // Both spellings take exactly four hex digits, and the code point is written as UTF-8.
        case 'U':
        case 'u': {
          auto unit = hexDigits(4);
          if (!unit) return std::nullopt;
          char32_t code = *unit;
          // A high surrogate takes the low one of the next escape with it.
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(position_).starts_with("\\U")) {
            // Only a following escape spelled \U is joined as the low half: \UD83D\UDE00 gives
            // U+1F600.
            position_ += 2;
            auto low = hexDigits(4);
            if (!low) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default:
          // Takes one to three octal digits, so \101 is 65, 'A'. Values up to 0777 = 511 are
          // possible, and appendUtf8 writes those above 0x7F as two bytes.
          if (escaped >= '0' && escaped <= '7') {
            unsigned value = static_cast<unsigned>(escaped - '0');
            for (int i = 0; i < 2 && !atEnd() && text_[position_] >= '0' && text_[position_] <= '7';
                 ++i) {
              value = value * 8 + static_cast<unsigned>(text_[position_++] - '0');
            }
            appendUtf8(out, value);
          } else {
            out += escaped;  // \" \\ \' and anything else stand for themselves
          }
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// Requires a top-level dictionary whose values are all strings; the first non-string value fails
// the whole table and is named in `failure`.
std::optional<StringsFile::Table> fromPropertyList(std::string_view bytes, std::string* failure) {
  const auto value = PropertyList::parse(bytes);
  const auto* dictionary = value ? value->asDictionary() : nullptr;
  if (!dictionary) {
    if (failure) *failure = "not a dictionary property list";
    return std::nullopt;
  }
  StringsFile::Table table;
  for (const auto& [key, entry] : *dictionary) {
    const std::string* text = entry.asString();
    if (!text) {
      if (failure) *failure = "value of '" + key + "' is not a string";
      return std::nullopt;
    }
    table.emplace(key, *text);
  }
  return table;
}

}  // namespace

std::optional<StringsFile::Table> StringsFile::parse(std::string_view bytes, std::string* failure) {
  // A binary property list is recognised by its leading magic and handed over as raw bytes,
  // without decoding.
  if (bytes.starts_with("bplist")) return fromPropertyList(bytes, failure);
  const std::string text = decode(bytes);
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  // An XML property list is looked for after decoding and leading white space, so one in UTF-16 or
  // with a mark is found too; the reader then gets the decoded UTF-8 text.
  if (std::string_view(text).substr(start).starts_with("<?xml") ||
      std::string_view(text).substr(start).starts_with("<plist")) {
    return fromPropertyList(text, failure);
  }
  return Parser(text).parse(failure);
}

}  // namespace platform
