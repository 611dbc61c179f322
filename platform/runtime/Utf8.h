#pragma once

#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogate halves, nothing
// above U+10FFFF, no truncated sequence. An empty text is valid.
bool isValidUtf8(std::string_view text);

}  // namespace platform
