#pragma once

#include <string>

namespace platform::appkit {

// A window's toolbar: its settings only.
struct Toolbar {
  static constexpr int kDisplayModeIconOnly = 2;
  static constexpr int kSizeModeSmall = 2;

  std::string identifier;
  int displayMode = 0;
  bool showsBaselineSeparator = true;
  bool allowsUserCustomization = true;
  int sizeMode = 0;
  bool autosavesConfiguration = true;
};

}  // namespace platform::appkit
