#pragma once

#include <stdexcept>
#include <string>

namespace msgkit {

// The one error type of the message family. Every operation that can fail throws it;
// the kind tells the failures apart, the text is what callers show or compare.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    invalidData,     // a text or value that names nothing of the schema
    malformedInput,  // wire bytes that end early or break the encoding
    uninitialized,   // a required field is missing
    writeFailed,     // the output stream refused bytes
    tooLarge,        // an encoding beyond the signed 32-bit size range
    jsonSyntax,      // text that the JSON reader could not read
  };

  static constexpr const char* kEnumConversionFailed = "Conversion String to Enum has failed.";
  static constexpr const char* kInvalidJsonData = "Invalid JSON data";
  static constexpr const char* kUninitializedMessage = "Uninitialized Message";

  Error(Kind kind, const std::string& text);

  // The failure of `build` and of every parse entry point for a message whose
  // required fields are not all set.
  static Error uninitializedMessage();

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace msgkit
