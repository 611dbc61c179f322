#pragma once

#include <string>

namespace platform::appkit {

// A mouse cursor, known by name.
struct Cursor {
  std::string name;
};

}  // namespace platform::appkit
