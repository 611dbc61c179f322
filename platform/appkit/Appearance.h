#pragma once

#include <string>

namespace platform::appkit {

// The system-wide look the user chose: light ("NSAppearanceNameAqua") or another.
class Appearance {
 public:
  static constexpr const char* kAqua = "NSAppearanceNameAqua";
  static constexpr const char* kDarkAqua = "NSAppearanceNameDarkAqua";

  static std::string currentName();
  // For the demo and tests.
  static void setCurrentName(std::string name);
};

}  // namespace platform::appkit
