#pragma once

#include <memory>

#include "platform/appkit/View.h"

namespace platform::appkit {

class Image;

// A view showing one image.
class ImageView : public View {
 public:
  using View::View;

  std::shared_ptr<const Image> image;
};

}  // namespace platform::appkit
