#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/serviceframe/ServiceFrame.h"

namespace common {

// Splits the service socket's byte stream (common::ServiceFrame) into payloads. It reads
// bytes handed to it and never touches a socket, so each side receives as it likes and
// the rules live in one place: a header must begin with the magic and announce at most
// maxPayload() bytes, and a payload of length 0 is handed on as soon as its header is
// complete. After a refused header the decoder has stopped and takes nothing more.
//
// Two ways to give it bytes; a connection uses one of them throughout:
//  - in place: receive into receiveSpace(), then commit() what arrived. The space is
//    never more than the rest of the header or payload under way, so a reader never
//    takes bytes of the next frame, and a payload's buffer is only made, at the size
//    its header announced, once that header was accepted;
//  - by copy: feed() whatever arrived, any number of frames at once.
class FrameDecoder {
 public:
  enum class Status {
    needMore,      // the header or payload under way is not complete yet
    payloadReady,  // a whole payload, possibly empty, waits in takePayload()
    badMagic,      // a header did not begin with the magic; stopped
    tooLarge,      // a header announced more than maxPayload(); stopped
  };

  explicit FrameDecoder(std::uint32_t maxPayload = ServiceFrame::kMaxPayload);

  // Where the next received bytes go. Empty once stopped, and while a payload waits to be
  // taken.
  std::span<char> receiveSpace();
  // Records that the first `count` bytes of receiveSpace() were filled (`count` is at
  // most its size). May throw std::bad_alloc when a payload's buffer cannot be made.
  Status commit(std::size_t count);
  // The payload that payloadReady announced; decoding goes on with the next header.
  std::string takePayload();

  // Takes all of `bytes`, handing each payload completed to `onPayload` in order.
  // Returns needMore once every byte was taken, or the refusal that stopped it (the
  // bytes after the refused header are dropped).
  Status feed(std::string_view bytes, const std::function<void(std::string)>& onPayload);

  bool stopped() const { return state_ == State::stopped; }
  std::uint32_t maxPayload() const { return maxPayload_; }
  // The length the last complete header announced (whether or not it was accepted):
  // names a refused frame in a log line.
  std::uint32_t announcedLength() const { return announcedLength_; }

 private:
  enum class State { header, payload, ready, stopped };

  Status completeHeader();
  Status stop(Status refusal);

  const std::uint32_t maxPayload_;
  State state_ = State::header;
  ServiceFrame::Header header_{};
  std::string payload_;
  std::size_t filled_ = 0;  // bytes of the header or payload under way
  std::uint32_t announcedLength_ = 0;
  Status refusal_ = Status::needMore;  // what stopped the decoder
};

}  // namespace common
