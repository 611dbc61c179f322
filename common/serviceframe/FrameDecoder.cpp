/*
 * Decodes frames with a small state machine: header gathers the 8 header bytes, payload gathers
 * the announced bytes, ready holds a whole payload until takePayload() moves it out and returns to
 * header, and stopped is final after a refused header. feed() drives receiveSpace() and commit()
 * with copies, so both ways of giving bytes share one set of checks.
 */
#include "common/serviceframe/FrameDecoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace common {

FrameDecoder::FrameDecoder(std::uint32_t maxPayload) : maxPayload_(maxPayload) {}

std::span<char> FrameDecoder::receiveSpace() {
  switch (state_) {
    case State::header:
      // The space starts after the bytes already received: with 3 header bytes in, it is the last
      // 5.
      return {reinterpret_cast<char*>(header_.data()) + filled_, header_.size() - filled_};
    case State::payload:
      return {payload_.data() + filled_, payload_.size() - filled_};
    case State::ready:
    case State::stopped:
      break;
  }
  return {};
}

FrameDecoder::Status FrameDecoder::commit(std::size_t count) {
  assert(count <= receiveSpace().size());
  switch (state_) {
    case State::header:
      filled_ += count;
      if (filled_ < header_.size()) return Status::needMore;
      return completeHeader();
    case State::payload:
      filled_ += count;
      if (filled_ < payload_.size()) return Status::needMore;
      state_ = State::ready;
      return Status::payloadReady;
    // A payload still waits: committing again, even 0 bytes, repeats payloadReady until it is
    // taken.
    case State::ready:
      return Status::payloadReady;
    case State::stopped:
      break;
  }
  return refusal_;
}

FrameDecoder::Status FrameDecoder::completeHeader() {
  filled_ = 0;
  // Read before the magic check, so a refused frame still reports the length it announced.
  announcedLength_ = ServiceFrame::payloadLength(header_.data());
  if (!ServiceFrame::hasMagic(header_.data())) return stop(Status::badMagic);
  // Checked before any buffer is made: a peer's word alone must not make us hold much.
  if (announcedLength_ > maxPayload_) return stop(Status::tooLarge);
  payload_.assign(announcedLength_, '\0');
  // Nothing more will come for an empty payload, so it is complete already.
  state_ = announcedLength_ == 0 ? State::ready : State::payload;
  return state_ == State::ready ? Status::payloadReady : Status::needMore;
}

FrameDecoder::Status FrameDecoder::stop(Status refusal) {
  state_ = State::stopped;
  refusal_ = refusal;
  return refusal;
}

std::string FrameDecoder::takePayload() {
  if (state_ != State::ready) return {};
  state_ = State::header;
  filled_ = 0;
  return std::exchange(payload_, std::string());
}

FrameDecoder::Status FrameDecoder::feed(std::string_view bytes,
                                        const std::function<void(std::string)>& onPayload) {
  for (;;) {
    const std::span<char> space = receiveSpace();
    const std::size_t count = std::min(space.size(), bytes.size());
    if (count > 0) std::memcpy(space.data(), bytes.data(), count);
    bytes.remove_prefix(count);
    const Status status = commit(count);
    if (status == Status::payloadReady) {
      onPayload(takePayload());
    } else if (status != Status::needMore || bytes.empty()) {
      return status;
    }
  }
}

}  // namespace common
