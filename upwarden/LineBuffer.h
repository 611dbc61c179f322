#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace upwarden {

// Collects one line from a connection in a fixed buffer. The line is complete when the
// last byte received so far is a carriage return or a line feed; earlier bytes are not
// looked at, so a line end in the middle of one receive does not end the line.
class LineBuffer {
 public:
  static constexpr std::size_t kCapacity = 128;

  // Where the next receive writes: the rest of the buffer.
  std::span<char> freeSpace() { return std::span(bytes_).subspan(size_); }
  // Takes `received` bytes written into freeSpace().
  void commit(std::size_t received);

  bool complete() const;
  // No room is left and there is no complete line: the line is too long.
  bool full() const { return size_ == kCapacity && !complete(); }
  // Everything before the final line end; empty unless complete().
  std::string_view line() const;

 private:
  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace upwarden
