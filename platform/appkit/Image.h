#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {
class Bundle;
}

namespace platform::appkit {

// A named picture from a bundle's resources. Nothing is decoded: the headless
// interface only needs to know which picture is shown where.
class Image {
 public:
  // The image "<name>.png" of `bundle`'s resources; nothing when the bundle has none.
  static std::shared_ptr<const Image> named(const std::string& name, const Bundle& bundle);

  Image(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  std::string name_;
  std::string path_;
};

// The name of `image`, or "-" for none, as the text dumps show it.
std::string describeImage(const std::shared_ptr<const Image>& image);

}  // namespace platform::appkit
