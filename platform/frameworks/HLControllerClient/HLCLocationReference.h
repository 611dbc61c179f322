#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::frameworks::hlc {

// Names a location of the backend controller by host name, by key, or both.
struct HLCLocationReference {
  std::optional<std::string> fqdn{};
  std::optional<std::string> key{};

  bool operator==(const HLCLocationReference&) const = default;
};

// The controller's ranking of locations for the given criteria; the first entry is the
// optimal one.
struct HLCOptimalLocationsList {
  std::vector<HLCLocationReference> references;

  bool operator==(const HLCOptimalLocationsList&) const = default;
};

// Recommended and speed-test locations, in the controller's order.
struct HLCLocationReferenceList {
  std::vector<HLCLocationReference> references;

  bool operator==(const HLCLocationReferenceList&) const = default;
};

}  // namespace platform::frameworks::hlc
