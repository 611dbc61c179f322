#pragma once

#include <string>

#include "platform/appkit/View.h"

namespace platform::appkit {

// A progress indicator; the spinning style turns while animated.
class ProgressIndicator : public View {
 public:
  static constexpr int kSpinningStyle = 1;

  using View::View;

  int style = 0;
  bool indeterminate = false;
  // A content filter by name, such as "CIColorControls"; empty for none.
  std::string contentFilter;
  double filterBrightness = 0;

  bool isAnimating() const { return animating_; }
  // How many times an animation was started.
  int startCount() const { return startCount_; }
  void startAnimation() {
    if (!animating_) ++startCount_;
    animating_ = true;
  }
  void stopAnimation() { animating_ = false; }

 private:
  bool animating_ = false;
  int startCount_ = 0;
};

}  // namespace platform::appkit
