#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace schemas::testing {

// "0A 10 FF" as bytes; tables of wire examples read best in hexadecimal.
inline std::string fromHex(std::string_view hex) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (const char c : hex) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Bytes as "0A 10 FF", so that a failed comparison shows where the bytes differ.
inline std::string toHex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out.push_back(' ');
    out += buffer;
  }
  return out;
}

// Literal bytes, for the byte examples that peers rely on.
inline std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (const unsigned value : values) out.push_back(static_cast<char>(value));
  return out;
}

}  // namespace schemas::testing
