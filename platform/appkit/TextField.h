#pragma once

#include <optional>
#include <string>

#include "platform/appkit/Color.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// A text label or field.
class TextField : public View {
 public:
  static constexpr int kCenterAlignment = 2;

  using View::View;

  std::string stringValue;
  // Rich text shown instead of stringValue when set; headless, only its plain string.
  std::optional<std::string> attributedStringValue;
  bool allowsEditingTextAttributes = false;
  int alignment = 0;
  bool bezeled = true;
  bool bordered = true;
  bool drawsBackground = true;
  bool editable = true;
  bool selectable = true;
  Font font = Font::systemFont();
  Color textColor = Color::controlText();
};

}  // namespace platform::appkit
