#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xpc {

// The framing of messages on a connection's stream: each payload follows its length as
// a big-endian 32-bit number. The reader takes the stream's bytes in pieces of any size
// and hands on every complete payload; a length above the limit stops it for good
// before anything is allocated for that payload.
class FrameReader {
 public:
  static constexpr std::size_t kHeaderSize = 4;

  enum class Status { needMore, tooLarge };

  explicit FrameReader(std::uint32_t maxPayload) : maxPayload_(maxPayload) {}

  // The frame that carries `payload`, which the caller has kept within the limit.
  static std::string frame(std::string_view payload);

  // Takes `bytes` and hands each payload completed by them to `onPayload`, in order.
  // Returns tooLarge, and from then on takes nothing, once a header announces more
  // than the limit; the bytes after that header are dropped.
  Status feed(std::string_view bytes, const std::function<void(std::string)>& onPayload);
  // Takes bytes from the front of `bytes` up to the end of the first payload they
  // complete and returns that payload; nothing once `bytes` ran out first or the reader
  // stopped (tooLarge()). What was taken is removed from `bytes`.
  std::optional<std::string> next(std::string_view& bytes);

  bool tooLarge() const { return stopped_; }

  // The length the last complete header announced, also for one that was refused.
  std::uint32_t announcedLength() const { return announcedLength_; }

 private:
  const std::uint32_t maxPayload_;
  std::string header_;
  std::string payload_;
  std::uint32_t announcedLength_ = 0;
  bool inPayload_ = false;
  bool stopped_ = false;
};

}  // namespace platform::xpc
