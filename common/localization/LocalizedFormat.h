#pragma once

#include <string>
#include <vector>

namespace common {

// Fills a localized format whose placeholders are object placeholders: "%@" takes the
// next argument, "%N$@" the N-th (from 1), "%%" is a percent sign. Translations may
// reorder their arguments, hence the positional form. A placeholder without an
// argument becomes empty.
std::string localizedFormat(const std::string& format, const std::vector<std::string>& arguments);

}  // namespace common
