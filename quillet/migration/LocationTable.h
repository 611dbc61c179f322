#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet {

// The earlier major version's location names and the location selector text each
// stands for. Names match case-sensitively and under canonical equivalence, so a name
// stored decomposed finds its composed row.
class LocationTable {
 public:
  enum class Kind { country, city, state, usCity, virtualLocation };
  struct Row {
    Kind kind;
    // In composed (NFC) form.
    const char* name;
    const char* selector;
  };

  LocationTable();

  // Nothing for a name the table does not hold, or text that is not valid UTF-8.
  std::optional<std::string> selectorFor(std::string_view name) const;

  static std::span<const Row> rows();

 private:
  std::unordered_map<std::string_view, std::string_view> selectors_;
};

}  // namespace quillet
