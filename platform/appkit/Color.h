#pragma once

#include <string>

namespace platform::appkit {

// A device RGB colour with components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Color&) const = default;

  // From whole-number components 0…255, fully opaque.
  static Color rgb255(int red, int green, int blue) {
    return {red / 255.0, green / 255.0, blue / 255.0, 1};
  }
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  // The system's text colours of enabled and disabled controls.
  static Color controlText() { return {0, 0, 0, 0.85}; }
  static Color disabledControlText() { return {0, 0, 0, 0.25}; }
};

}  // namespace platform::appkit
