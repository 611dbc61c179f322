#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// printf-style formatting into a std::string. The system's log and error texts are
// printf formats, so keeping them in that form keeps them greppable as written.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatv(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
