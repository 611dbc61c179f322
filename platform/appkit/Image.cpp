/*
 * Loads image records by looking up PNG resources in a bundle, and names images for the text
 * dumps.
 */
#include "platform/appkit/Image.h"

#include "platform/runtime/Bundle.h"

namespace platform::appkit {

std::shared_ptr<const Image> Image::named(const std::string& name, const Bundle& bundle) {
  auto path = bundle.pathForResource(name, "png");
  // A missing resource yields null rather than an image without a path.
  if (!path) return nullptr;
  return std::make_shared<const Image>(name, std::move(*path));
}

std::string describeImage(const std::shared_ptr<const Image>& image) {
  return image ? image->name() : "-";
}

}  // namespace platform::appkit
