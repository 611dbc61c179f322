/*
 * Holds the controller's locations in order, finds them by key or host name, and renders them as
 * one dictionary for the main application.
 */
#include "platform/frameworks/HLControllerClient/HLCLocationList.h"

#include <algorithm>

namespace platform::frameworks::hlc {

HLCLocationList::HLCLocationList(std::vector<std::shared_ptr<const HLCLocation>> locations,
                                 std::optional<std::string> fallbackOptimalLocationFqdn)
    : locations_(std::move(locations)),
      fallbackOptimalLocationFqdn_(std::move(fallbackOptimalLocationFqdn)) {
  // Dropping null entries here lets every lookup and dictionary() dereference entries without
  // checking.
  std::erase(locations_, nullptr);
}

std::shared_ptr<const HLCLocation> HLCLocationList::location(
    const HLCLocationReference& reference) const {
  // A key, when present, decides alone: a reference with an unknown key and a known host name
  // gives null, not the host-name match.
  if (reference.key) {
    const auto found = std::find_if(locations_.begin(), locations_.end(), [&](const auto& entry) {
      return entry->key == *reference.key;
    });
    return found == locations_.end() ? nullptr : *found;
  }
  if (reference.fqdn) return locationWithFqdn(*reference.fqdn);
  return nullptr;
}

std::shared_ptr<const HLCLocation> HLCLocationList::locationWithFqdn(std::string_view fqdn) const {
  const auto found = std::find_if(locations_.begin(), locations_.end(),
                                  [&](const auto& entry) { return entry->fqdn == fqdn; });
  return found == locations_.end() ? nullptr : *found;
}

platform::PropertyValue::Dictionary HLCLocationList::dictionary() const {
  platform::PropertyValue::Array entries;
  entries.reserve(locations_.size());
  for (const auto& entry : locations_) entries.emplace_back(entry->dictionary());
  platform::PropertyValue::Dictionary result{{"locations", std::move(entries)}};
  // The fallback entry is added only when set, so its absence from the dictionary means none is
  // known.
  if (fallbackOptimalLocationFqdn_) {
    result.emplace("fallbackOptimalLocationFqdn", *fallbackOptimalLocationFqdn_);
  }
  return result;
}

}  // namespace platform::frameworks::hlc
