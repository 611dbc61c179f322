#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// The frame of the service socket, spoken by the daemon and the agent alike: the
// magic AA BB CC DD (0xDDCCBBAA stored little-endian), the payload length as an
// unsigned big-endian 32-bit number, then the payload, one serialized envelope.
struct ServiceFrame {
  static constexpr std::array<std::uint8_t, 4> kMagic = {0xAA, 0xBB, 0xCC, 0xDD};
  static constexpr std::size_t kHeaderSize = 8;
  // Both sides refuse payloads above this, in either direction.
  static constexpr std::uint32_t kMaxPayload = 0x4000000;

  using Header = std::array<std::uint8_t, kHeaderSize>;

  static Header header(std::uint32_t payloadLength) {
    Header out{};
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    for (int i = 0; i < 4; ++i)
      out[4 + i] = static_cast<std::uint8_t>(payloadLength >> (24 - 8 * i));
    return out;
  }

  // `header` points at kHeaderSize bytes.
  static bool hasMagic(const std::uint8_t* header) {
    return std::memcmp(header, kMagic.data(), kMagic.size()) == 0;
  }
  static std::uint32_t payloadLength(const std::uint8_t* header) {
    return (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
           (std::uint32_t{header[6]} << 8) | std::uint32_t{header[7]};
  }

  // A whole frame as one string, for tools and tests.
  static std::string frame(std::string_view payload) {
    const Header head = header(static_cast<std::uint32_t>(payload.size()));
    std::string out(reinterpret_cast<const char*>(head.data()), head.size());
    out.append(payload);
    return out;
  }
};

}  // namespace common
