/*
 * Formats printf-style into a std::string in two passes: one measures the length, one writes the
 * text.
 */
#include "platform/runtime/Format.h"

#include <cstdio>
#include <vector>

namespace platform {

std::string formatv(const char* fmt, va_list args) {
  va_list copy;
  // vsnprintf uses up a va_list, so a copy does the measuring and args is kept for the write.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  // The size + 1 lets vsnprintf write its terminating null into the slot std::string keeps past
  // its end.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = formatv(fmt, args);
  va_end(args);
  return out;
}

}  // namespace platform
