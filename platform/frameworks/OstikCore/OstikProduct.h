#pragma once

#include <string>

namespace platform::frameworks::ostikcore {

// The application an Ostik message comes from.
struct OstikProduct {
  std::string code;
  std::string version;
};

}  // namespace platform::frameworks::ostikcore
