#pragma once

#include <string>

namespace quillet {

// Compares two version texts with the runs of digits in them taken by value, so 10.2 is
// above 9.10 and 2.10 above 2.9; other characters compare as they are. <0, 0 or >0.
int compareVersions(const std::string& left, const std::string& right);

}  // namespace quillet
