#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads the string-table files of localized resources ("<table>.strings"): lines of
//   "key" = "value";   /* comments */   // and these
// in UTF-8 or UTF-16 (told apart by a byte-order mark, or by the zero bytes of UTF-16
// text without one). A table kept as an XML or binary property list of strings is read
// as well. Quoted texts take the escapes \n \t \r \" \\ \' \a \b \f \v, \Uxxxx and
// octal \ooo; an entry "key"; maps the key to itself.
class StringsFile {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;

  // Nothing for text that is not a string table; `failure`, when given, then says
  // where the text went wrong.
  static std::optional<Table> parse(std::string_view bytes, std::string* failure = nullptr);
};

}  // namespace platform
