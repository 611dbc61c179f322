/*
 * Splits a byte stream into length-prefixed payloads. next() moves bytes from the caller's view
 * into header_ until four are there, decodes the length, then fills payload_ up to that length,
 * keeping partial state between calls so pieces may split anywhere. feed() repeats next() until it
 * returns nothing.
 */
#include "platform/xpc/FrameReader.h"

#include <algorithm>
#include <utility>

namespace platform::xpc {

std::string FrameReader::frame(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes;
  bytes.reserve(kHeaderSize + payload.size());
  // Shifts of 24, 16, 8 and 0 write the most significant byte first: a 300-byte payload gets the
  // header 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  bytes.append(payload);
  return bytes;
}

FrameReader::Status FrameReader::feed(std::string_view bytes,
                                      const std::function<void(std::string)>& onPayload) {
  while (auto payload = next(bytes)) onPayload(std::move(*payload));
  return stopped_ ? Status::tooLarge : Status::needMore;
}

std::optional<std::string> FrameReader::next(std::string_view& bytes) {
  while (!stopped_ && !bytes.empty()) {
    if (!inPayload_) {
      const std::size_t take = std::min(kHeaderSize - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kHeaderSize) break;
      announcedLength_ = 0;
      for (const char byte : header_) {
        announcedLength_ = (announcedLength_ << 8) | static_cast<unsigned char>(byte);
      }
      header_.clear();
      // Checked before reserve(), so a refused length allocates nothing, and stopped_ makes every
      // later call return at once.
      if (announcedLength_ > maxPayload_) {
        stopped_ = true;
        break;
      }
      payload_.clear();
      payload_.reserve(announcedLength_);
      inPayload_ = true;
    }
    const std::size_t take = std::min(announcedLength_ - payload_.size(), bytes.size());
    payload_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // A length of 0 returns an empty payload in the same pass that read its header, even with no
    // bytes left.
    if (payload_.size() == announcedLength_) {
      inPayload_ = false;
      return std::exchange(payload_, std::string());
    }
  }
  return std::nullopt;
}

}  // namespace platform::xpc
