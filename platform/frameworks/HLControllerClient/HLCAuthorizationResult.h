#pragma once

#include <cstdint>
#include <string>

namespace platform::frameworks::hlc {

// The controller's answer on whether a VPN session may go on. Values other than
// `authorized` are the controller's own and are passed through unchanged.
enum class HLCAuthorizationResult : std::int32_t { authorized = 0 };

// "authorized" for that value, else "unauthorized(<raw value>)", for log lines.
inline std::string description(HLCAuthorizationResult result) {
  if (result == HLCAuthorizationResult::authorized) return "authorized";
  return "unauthorized(" + std::to_string(static_cast<std::int32_t>(result)) + ")";
}

}  // namespace platform::frameworks::hlc
