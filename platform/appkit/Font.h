#pragma once

#include <string>
#include <string_view>

namespace platform::appkit {

// A font and the headless text metric: every character (UTF-8 code point) is 0.5 em
// wide and a line is 1.2 em high, so widths are predictable in tests.
class Font {
 public:
  static constexpr double kSystemFontSize = 13;

  static Font systemFont(double size = kSystemFontSize) { return Font("System", size); }
  Font(std::string name, double size) : name_(std::move(name)), size_(size) {}

  const std::string& name() const { return name_; }
  double pointSize() const { return size_; }

  double widthOf(std::string_view text) const;
  double lineHeight() const { return size_ * 1.2; }

  bool operator==(const Font&) const = default;

 private:
  std::string name_;
  double size_;
};

}  // namespace platform::appkit
