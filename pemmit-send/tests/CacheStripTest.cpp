/*
 * Tests pemmit_strip, which trims an envelope from its front: while the envelope serializes larger
 * than maxSize, or its first event is older than now minus maxDays, that event goes; a head record
 * left empty goes too; and stripping stops at the first event that stays. Fixed cases pin each
 * rule, and random envelopes are compared with referenceStrip.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pemmit-send/CacheStrip.h"

namespace pemmit {
namespace {

// A fixed now, so every age threshold below is a plain subtraction.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// An envelope whose records hold events with the given times, one list per record.
proto::Envelope envelopeOf(const std::vector<std::vector<std::int64_t>>& records) {
  proto::Envelope envelope;
  for (const auto& times : records) {
    proto::Record* record = envelope.add_record();
    record->set_proto_version(15);
    record->mutable_identity()->set_guid("guid");
    for (const std::int64_t time : times) {
      proto::Event* event = record->add_event();
      event->add_type(13);
      event->set_time(time);
    }
  }
  return envelope;
}

std::vector<std::vector<std::int64_t>> timesOf(const proto::Envelope& envelope) {
  std::vector<std::vector<std::int64_t>> records;
  for (const proto::Record& record : envelope.record()) {
    std::vector<std::int64_t>& times = records.emplace_back();
    for (const proto::Event& event : record.event()) times.push_back(event.time());
  }
  return records;
}

// The strip as plainly as it can be written: serialize afresh after every removal.
void referenceStrip(proto::Envelope* envelope, const CacheLimits& limits, std::int64_t now) {
  // The day count is multiplied as a 32-bit unsigned number, so large counts wrap the way
  // pemmit_strip's do.
  const std::int64_t threshold =
      now - static_cast<std::int64_t>(static_cast<std::uint32_t>(limits.maxDays) * 86'400u);
  while (envelope->record_size() > 0) {
    proto::Record* first = envelope->mutable_record(0);
    while (first->event_size() > 0) {
      // Strictly larger and strictly older: an envelope of exactly maxSize, or an event exactly at
      // the threshold, stays.
      if (envelope->ByteSizeLong() > limits.maxSize || first->event(0).time() < threshold) {
        first->mutable_event()->DeleteSubrange(0, 1);
      } else {
        return;
      }
    }
    // Reached only when the head record has no events left, including a record that never had any.
    envelope->mutable_record()->DeleteSubrange(0, 1);
  }
}

TEST(CacheStripTest, AgeLimitDropsLeadingEventsOlderThanTheLimit) {
  const CacheLimits limits{0x80000, 45};
  const std::int64_t limit = kNow - 45 * kDay;
  using Records = std::vector<std::vector<std::int64_t>>;
  // Trace of the emptied-record case: both events of the first record are older than the limit, so
  // the record goes; in the second record limit - 1 goes, then kNow stops the strip, and the older
  // limit - 9 behind it stays.
  struct Case {
    const char* name;
    Records before;
    Records after;
  } cases[] = {
      {"exactly the limit stays", {{limit, kNow}}, {{limit, kNow}}},
      {"one second older goes", {{limit - 1, kNow}}, {{kNow}}},
      {"an old event behind a fresh one stays", {{kNow, limit - 1}}, {{kNow, limit - 1}}},
      {"an emptied record goes and the next one is looked at",
       {{limit - 5, limit - 2}, {limit - 1, kNow, limit - 9}},
       {{kNow, limit - 9}}},
      {"everything old leaves nothing", {{limit - 5}, {limit - 4}}, {}},
      {"a record without events at the head goes", {{}, {kNow}}, {{kNow}}},
      {"a record without events further on stays", {{kNow}, {}}, {{kNow}, {}}},
      {"an event without a time is very old", {{0, kNow}}, {{kNow}}},
  };
  for (const Case& c : cases) {
    proto::Envelope envelope = envelopeOf(c.before);
    pemmit_strip(&envelope, limits, kNow);
    EXPECT_EQ(timesOf(envelope), c.after) << c.name;
  }
}

TEST(CacheStripTest, AgeSpanWrapsAsAnUnsigned32BitNumber) {
  // 50,000 days are 4,320,000,000 s, which wraps to 25,032,704 s (about 290 days).
  const CacheLimits limits{0x80000, 50'000};
  // The threshold is kNow - 25,032,704: the first event is one second older and goes, while the
  // second sits exactly on the threshold and stays.
  proto::Envelope envelope = envelopeOf({{kNow - 25'032'705, kNow - 25'032'704}});
  pemmit_strip(&envelope, limits, kNow);
  EXPECT_EQ(timesOf(envelope), (std::vector<std::vector<std::int64_t>>{{kNow - 25'032'704}}));
}

TEST(CacheStripTest, SizeLimitDropsEventsOnlyWhileTheEnvelopeIsLarger) {
  const proto::Envelope full = envelopeOf({{kNow - 3, kNow - 2}, {kNow - 1}});
  const auto size = static_cast<std::uint32_t>(full.ByteSizeLong());

  proto::Envelope atLimit = full;
  pemmit_strip(&atLimit, {size, 45}, kNow);
  EXPECT_EQ(atLimit.ByteSizeLong(), size);

  proto::Envelope overLimit = full;
  // One byte too many: dropping the kNow - 3 event is enough, and everything after it stays.
  pemmit_strip(&overLimit, {size - 1, 45}, kNow);
  EXPECT_EQ(timesOf(overLimit), (std::vector<std::vector<std::int64_t>>{{kNow - 2}, {kNow - 1}}));

  proto::Envelope tiny = full;
  // With a limit of 1 every event and record goes, because only an empty envelope serializes to 1
  // byte or less.
  pemmit_strip(&tiny, {1, 45}, kNow);
  EXPECT_EQ(tiny.record_size(), 0);
  EXPECT_EQ(tiny.ByteSizeLong(), 0u);
}

TEST(CacheStripTest, KeepsTheSameEventsAsSerializingAfreshAfterEveryRemoval) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 random(20231114);
  for (int round = 0; round < 200; ++round) {
    proto::Envelope envelope;
    const int records = std::uniform_int_distribution(0, 5)(random);
    for (int r = 0; r < records; ++r) {
      proto::Record* record = envelope.add_record();
      // Names of up to 299 bytes and blobs of up to 200 put lengths on both sides of 128, where a
      // length prefix grows from one byte to two.
      if (random() % 2) record->mutable_identity()->set_vpn_name(std::string(random() % 300, 'v'));
      const int events = std::uniform_int_distribution(0, 40)(random);
      for (int e = 0; e < events; ++e) {
        proto::Event* event = record->add_event();
        // Ages of up to 60 days against a 45-day limit, so both limits remove events.
        event->set_time(kNow - std::uniform_int_distribution<std::int64_t>(0, 60 * kDay)(random));
        // Events of very different sizes, so that length prefixes change width.
        event->set_blob(std::string(std::uniform_int_distribution(0, 200)(random), 'b'));
      }
    }
    const auto size = static_cast<std::uint32_t>(envelope.ByteSizeLong());
    // A limit below the full size, so every non-empty envelope starts over the size limit and
    // loses something.
    const CacheLimits limits{size == 0 ? 0 : static_cast<std::uint32_t>(random() % size), 45};
    proto::Envelope expected = envelope;
    referenceStrip(&expected, limits, kNow);
    pemmit_strip(&envelope, limits, kNow);
    ASSERT_EQ(envelope.SerializeAsString(), expected.SerializeAsString()) << "round " << round;
  }
}

}  // namespace
}  // namespace pemmit
