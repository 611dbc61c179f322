/*
 * Expands "%@", "%N$@" and "%%" placeholders in a single left-to-right pass, copying every other
 * character unchanged.
 */
#include "common/localization/LocalizedFormat.h"

#include <cctype>

namespace common {

std::string localizedFormat(const std::string& format, const std::vector<std::string>& arguments) {
  std::string text;
  std::size_t next = 0;
  auto argument = [&arguments](std::size_t index) {
    return index < arguments.size() ? arguments[index] : std::string();
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' that ends the format is copied as is.
    if (format[i] != '%' || i + 1 >= format.size()) {
      text += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      text += '%';
      ++i;
    } else if (format[i + 1] == '@') {
      text += argument(next++);
      ++i;
    } else {
      // Reads the digits after '%'; with arguments {"a","b"}, "%2$@" gives "b". A malformed form
      // such as "%0$@" or "%d" copies only the '%', and the characters after it are copied on
      // later passes.
      std::size_t j = i + 1;
      std::size_t position = 0;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
        position = position * 10 + static_cast<std::size_t>(format[j] - '0');
        ++j;
      }
      if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' &&
          position > 0) {
        text += argument(position - 1);
        i = j + 1;
      } else {
        text += format[i];
      }
    }
  }
  return text;
}

}  // namespace common
