#pragma once

#include <cstdint>
#include <limits>

namespace platform::corewlan {

// Wi-Fi security modes by their raw numbers; newer systems may report numbers beyond
// `enterprise`.
enum class CWSecurity : std::int64_t {
  none = 0,
  wep = 1,
  wpaPersonal = 2,
  wpaPersonalMixed = 3,
  wpa2Personal = 4,
  personal = 5,
  dynamicWep = 6,
  wpaEnterprise = 7,
  wpaEnterpriseMixed = 8,
  wpa2Enterprise = 9,
  enterprise = 10,
  unknown = std::numeric_limits<std::int64_t>::max(),
};

}  // namespace platform::corewlan
