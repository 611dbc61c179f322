#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace msgkit::testing {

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

// What the message's own writer puts on a coded output stream.
template <class M>
std::string written(const M& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    message.writeTo(coded);
  }
  return out;
}

template <class M>
std::string writtenHex(const M& message) {
  return toHex(written(message));
}

}  // namespace msgkit::testing
