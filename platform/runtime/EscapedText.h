#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` made safe to put on one line of a log or a terminal: nothing in it can end the
// line, start one of its own, move the cursor or reorder what is shown. Printable ASCII
// and well-formed UTF-8 stay as they are; the rest is written as an escape:
//  - "\\" for a backslash; "\n", "\r" and "\t" for line feed, carriage return and tab;
//  - "\xHH" (two lower-case hexadecimal digits) for every other byte below 0x20, for
//    0x7F, and for each byte that is not part of well-formed UTF-8;
//  - "\uHHHH" (the code point) for the C1 controls U+0080 to U+009F, the line and
//    paragraph separators U+2028 and U+2029, the direction embeddings and overrides
//    U+202A to U+202E and the direction isolates U+2066 to U+2069.
// Every backslash of the result starts one of these escapes, so the escaped text reads
// back to exactly the bytes it came from.
//
// Output that a script reads as a value rather than back as log text keeps its
// backslashes as they are (`Backslash::kept`): the value then reads as it was stored,
// and only what a terminal would act on is escaped.
enum class Backslash { escaped, kept };
std::string escapedText(std::string_view text, Backslash backslash = Backslash::escaped);

}  // namespace platform
