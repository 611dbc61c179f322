#include "pemmit-send/CacheStrip.h"

#include <google/protobuf/io/coded_stream.h>

namespace pemmit {
namespace {

constexpr std::uint32_t kSecondsPerDay = 86'400;

// Bytes that one element of a repeated message field adds to its parent: the tag (one
// byte for Envelope.record and Record.event), the length and the message.
std::size_t elementSize(std::size_t messageSize) {
  return 1 + google::protobuf::io::CodedOutputStream::VarintSize64(messageSize) + messageSize;
}

}  // namespace

void pemmit_strip(proto::Envelope* envelope, const CacheLimits& limits, std::int64_t now) {
  // The age span wraps as an unsigned 32-bit number, so a huge limit never overflows.
  const std::uint32_t span = static_cast<std::uint32_t>(limits.maxDays) * kSecondsPerDay;
  const std::int64_t threshold = now - static_cast<std::int64_t>(span);

  // The envelope's size is kept up to date by subtracting what each removal takes away,
  // which gives the same figure as serializing afresh without walking every event again.
  std::size_t envelopeSize = envelope->ByteSizeLong();
  int emptiedRecords = 0;
  for (; emptiedRecords < envelope->record_size(); ++emptiedRecords) {
    proto::Record* record = envelope->mutable_record(emptiedRecords);
    std::size_t recordSize = record->ByteSizeLong();
    const std::size_t othersSize = envelopeSize - elementSize(recordSize);

    int removedEvents = 0;
    for (; removedEvents < record->event_size(); ++removedEvents) {
      const proto::Event& event = record->event(removedEvents);
      const bool tooLarge = othersSize + elementSize(recordSize) > limits.maxSize;
      if (!tooLarge && event.time() >= threshold) break;
      recordSize -= elementSize(event.ByteSizeLong());
    }
    if (removedEvents < record->event_size()) {
      record->mutable_event()->DeleteSubrange(0, removedEvents);
      break;
    }
    envelopeSize = othersSize;
  }
  envelope->mutable_record()->DeleteSubrange(0, emptiedRecords);
}

}  // namespace pemmit
