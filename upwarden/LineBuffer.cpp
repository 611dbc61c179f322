/*
 * Tracks how much of a fixed buffer holds received bytes, and looks only at the last byte for a
 * line end.
 */
#include "upwarden/LineBuffer.h"

#include <algorithm>

namespace upwarden {

// Clamped at kCapacity, so size_ never moves past the end of the buffer.
void LineBuffer::commit(std::size_t received) { size_ = std::min(kCapacity, size_ + received); }

bool LineBuffer::complete() const {
  return size_ > 0 && (bytes_[size_ - 1] == '\n' || bytes_[size_ - 1] == '\r');
}

std::string_view LineBuffer::line() const {
  if (!complete()) return {};
  return std::string_view(bytes_.data(), size_ - 1);
}

}  // namespace upwarden
