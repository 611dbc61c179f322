#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sysinfo/HostFacts.h"

namespace quillet {

// The machine's platform UUID, as text and as 16 bytes.
class Guid {
 public:
  // Upper-case hexadecimal in the groups 8-4-4-4-12; nothing when the host cannot tell.
  static std::optional<std::string> guid(
      const platform::HostFacts& host = *platform::HostFacts::system());
  // Byte i is hexadecimal digits 2i and 2i+1 of the UUID without its '-'. All zero when
  // there is no UUID or it is not 32 hexadecimal digits.
  static std::array<std::uint8_t, 16> guid16B(
      const platform::HostFacts& host = *platform::HostFacts::system());
};

}  // namespace quillet
