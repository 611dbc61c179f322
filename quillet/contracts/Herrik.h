#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/PropertyValue.h"

namespace quillet {

// The remote-configuration client. Every read takes the configuration as it is at that
// moment; there is none before the first download.
class Herrik {
 public:
  using AbTests = std::map<std::string, std::string>;

  // The summary of the configuration that every telemetry event carries.
  struct PemmitHerrik {
    std::int64_t identifier = 0;
    std::string name;
    std::int64_t version = 0;
    bool operator==(const PemmitHerrik&) const = default;
  };

  virtual ~Herrik() = default;

  // Posted on the process's default notification centre after the configuration changed.
  static constexpr std::string_view propertiesUpdatedNotification() {
    return "HerrikPropertiesUpdatedNotification";
  }

  // The "Common" section; nothing when there is no configuration or the section is not
  // a dictionary.
  virtual std::optional<platform::PropertyValue::Dictionary> commonSection() const = 0;
  // The entry `field` of `section`; nothing when either is missing or the entry is not
  // a dictionary.
  virtual std::optional<platform::PropertyValue::Dictionary> propertiesWithSection(
      std::string_view section, std::string_view field) const = 0;

  // Nothing while there is no configuration.
  virtual std::optional<PemmitHerrik> pemmitHerrik() const = 0;

  // The effective A/B tests: test name to variant.
  virtual AbTests abTests() const = 0;
  // Replaces the local overrides and announces the change.
  virtual void setAbTests(AbTests overrides) = 0;
  // Forgets the stored configuration and starts over.
  virtual void eraseCache() = 0;
};

}  // namespace quillet
