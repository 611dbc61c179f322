#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// How a connect by mode picks its server. Kept as text under "ConnectionMode".
enum class ConnectionMode { gateway, freeCountry, optimal };

inline std::string_view connectionModeText(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::gateway:
      return "gateway";
    case ConnectionMode::freeCountry:
      return "freeCountry";
    case ConnectionMode::optimal:
      break;
  }
  return "optimal";
}

// A missing or unknown text counts as optimal.
inline ConnectionMode connectionModeFromText(const std::optional<std::string>& text) {
  if (text == "gateway") return ConnectionMode::gateway;
  if (text == "freeCountry") return ConnectionMode::freeCountry;
  return ConnectionMode::optimal;
}

}  // namespace quillet
