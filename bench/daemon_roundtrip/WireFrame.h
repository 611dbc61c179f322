#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bench {

// The service socket's frame as the baseline servers speak it, written out here so that
// they run none of the product's code: the magic AA BB CC DD, the payload length as a
// big-endian 32-bit number, the payload.
struct WireFrame {
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::array<unsigned char, 4> kMagic = {0xAA, 0xBB, 0xCC, 0xDD};

  // The payload length a header announces; nothing when it lacks the magic.
  static std::optional<std::uint32_t> payloadLength(const char* header) {
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
      if (static_cast<unsigned char>(header[i]) != kMagic[i]) return std::nullopt;
    }
    std::uint32_t length = 0;
    for (std::size_t i = 4; i < kHeaderSize; ++i) {
      length = (length << 8) | static_cast<unsigned char>(header[i]);
    }
    return length;
  }

  // A whole frame of `totalSize` bytes (at least a header): the reply the baselines send,
  // as long as the daemon's.
  static std::string ofTotalSize(std::size_t totalSize) {
    const std::size_t payload = totalSize > kHeaderSize ? totalSize - kHeaderSize : 0;
    std::string frame(kMagic.begin(), kMagic.end());
    for (int shift = 24; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((payload >> shift) & 0xFF));
    }
    frame.append(payload, '\0');
    return frame;
  }
};

}  // namespace bench
