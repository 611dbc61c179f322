#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace platform {

// Where a log call was made. It does what std::source_location does, on the compiler
// builtins, because the clang used for fuzzing lacks std::source_location with this
// standard library.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation(file, line, function);
  }
#if defined(__cpp_lib_source_location)
  constexpr SourceLocation(const std::source_location& where)  // NOLINT: implicit on purpose
      : file_(where.file_name()),
        line_(static_cast<int>(where.line())),
        function_(where.function_name()) {}
#endif

  constexpr const char* file_name() const { return file_; }
  constexpr int line() const { return line_; }
  constexpr const char* function_name() const { return function_; }

 private:
  constexpr SourceLocation(const char* file, int line, const char* function)
      : file_(file), line_(line), function_(function) {}

  const char* file_;
  int line_;
  const char* function_;
};

}  // namespace platform
