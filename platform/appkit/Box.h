#pragma once

#include "platform/appkit/Color.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// A plain container view; the custom kind fills itself with one colour.
class Box : public View {
 public:
  static constexpr int kCustom = 4;
  static constexpr int kNoBorder = 0;

  using View::View;

  int boxType = 0;
  int borderType = 1;
  Color fillColor = Color::clear();
};

}  // namespace platform::appkit
