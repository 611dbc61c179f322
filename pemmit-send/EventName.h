#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The events that pemmit-send is asked for on its command line.
namespace pemmit {

inline constexpr std::int32_t event_install[] = {13, 0, 4};
inline constexpr std::int32_t event_uninstall[] = {13, 0, 5, 3};
inline constexpr std::int32_t event_update[] = {13, 0, 3};

struct EventMapEntry {
  std::string_view name;
  std::span<const std::int32_t> types;
};

inline constexpr EventMapEntry event_map[] = {
    {"install", event_install},
    {"uninstall", event_uninstall},
    {"update", event_update},
};

// The numbers of an event name: a name of event_map (letter case included), or one to
// four integers joined by dots as "%d.%d.%d.%d" scans them. The scan stops at the first
// character that does not fit, so "13.0.4x" is 13, 0, 4; but text after a fourth
// number ("13.0.5.3.1") makes the name invalid, as does a number that does not fit in
// 32 bits. Nothing for an invalid name.
std::optional<std::vector<std::int32_t>> parseEventName(std::string_view name);

}  // namespace pemmit
