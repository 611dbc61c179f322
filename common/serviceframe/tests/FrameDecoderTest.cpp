/*
 * Tests FrameDecoder against a table of byte inputs, each given both by copy through feed() and in
 * place through receiveSpace() and commit(), cut into several chunk sizes so that headers and
 * payloads split at many points. Separate tests pin how far receiveSpace() reaches, what a refused
 * header leaves behind, and the exact bytes ServiceFrame writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/serviceframe/FrameDecoder.h"

namespace common {
namespace {

using Status = FrameDecoder::Status;

// Builds a string from byte values, so bytes above 0x7F such as the magic can be written as
// numbers.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

struct Decoded {
  std::vector<std::string> payloads;
  // The status of the last feed() or commit(), or needMore when no input was given.
  Status last = Status::needMore;
};

// Feeds `input` in pieces of `chunk` bytes by copy.
Decoded feedInChunks(FrameDecoder& decoder, const std::string& input, std::size_t chunk) {
  Decoded out;
  // Stops at the first refusal; substr() shortens the last chunk when the input size is not a
  // multiple of chunk.
  for (std::size_t offset = 0; offset < input.size() && !decoder.stopped(); offset += chunk) {
    out.last = decoder.feed(std::string_view(input).substr(offset, chunk),
                            [&](std::string payload) { out.payloads.push_back(payload); });
  }
  return out;
}

// Receives `input` in place, never more than `chunk` bytes at a time, as a socket reader
// would.
Decoded receiveInChunks(FrameDecoder& decoder, const std::string& input, std::size_t chunk) {
  Decoded out;
  std::size_t offset = 0;
  while (offset < input.size() && !decoder.stopped()) {
    const std::span<char> space = decoder.receiveSpace();
    // The smallest of the decoder's space, the chunk and what input is left, so one commit never
    // spills into the next frame.
    const std::size_t count = std::min({space.size(), chunk, input.size() - offset});
    std::copy_n(input.data() + offset, count, space.data());
    offset += count;
    out.last = decoder.commit(count);
    if (out.last == Status::payloadReady) out.payloads.push_back(decoder.takePayload());
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> payloads;
  Status last;  // after the whole input
  // The decoder's limit for the case; only the last two cases lower it.
  std::uint32_t maxPayload = ServiceFrame::kMaxPayload;
};

const std::vector<Case>& cases() {
  // Bytes 04 00 00 01 announce 0x04000001, one above kMaxPayload of 0x4000000; FF FF FF FF must be
  // refused before a buffer of that size is made; with a limit of 4 a payload of exactly 4 is
  // taken and one of 5 refused; eight zero bytes after a good frame fail the magic check.
  static const std::vector<Case> table = {
      {"one frame",
       bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 3, 'a', 'b', 'c'}),
       {"abc"},
       Status::payloadReady},
      {"empty payload is handed on at once",
       bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0}),
       {""},
       Status::payloadReady},
      {"frames back to back, an empty one between",
       ServiceFrame::frame("first") + ServiceFrame::frame("") + ServiceFrame::frame("second"),
       {"first", "", "second"},
       Status::payloadReady},
      {"payload that is not complete yet",
       bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 4, 'a'}),
       {},
       Status::needMore},
      {"header that is not complete yet", bytes({0xAA, 0xBB, 0xCC}), {}, Status::needMore},
      {"magic in the wrong byte order",
       bytes({0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 1, 'x'}),
       {},
       Status::badMagic},
      {"bad magic after a good frame",
       ServiceFrame::frame("ok") + std::string(8, '\0') + "x",
       {"ok"},
       Status::badMagic},
      {"one byte above the largest payload",
       bytes({0xAA, 0xBB, 0xCC, 0xDD, 4, 0, 0, 1, 'x'}),
       {},
       Status::tooLarge},
      {"largest announced length",
       bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0xFF, 0xFF, 0xFF}),
       {},
       Status::tooLarge},
      {"payload of exactly a small limit",
       ServiceFrame::frame("1234"),
       {"1234"},
       Status::payloadReady,
       4},
      {"one byte above a small limit, after a frame within it",
       ServiceFrame::frame("1234") + ServiceFrame::frame("12345"),
       {"1234"},
       Status::tooLarge,
       4},
  };
  return table;
}

TEST(FrameDecoderTest, ByteTableInEverySegmentationByCopyAndInPlace) {
  for (const Case& c : cases()) {
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9}, c.input.size()}) {
      FrameDecoder copying(c.maxPayload);
      const Decoded copied = feedInChunks(copying, c.input, chunk);
      EXPECT_EQ(copied.payloads, c.payloads) << c.name << ", chunk " << chunk;
      // feed() hands completed payloads to its callback and then reports needMore, so only a
      // refusal is seen as its final status.
      const Status expectedByCopy =
          c.last == Status::payloadReady ? Status::needMore : c.last;  // feed hands them on
      EXPECT_EQ(copied.last, expectedByCopy) << c.name << ", chunk " << chunk;

      FrameDecoder inPlace(c.maxPayload);
      const Decoded received = receiveInChunks(inPlace, c.input, chunk);
      EXPECT_EQ(received.payloads, c.payloads) << c.name << ", chunk " << chunk;
      EXPECT_EQ(received.last, c.last) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(FrameDecoderTest, ReceiveSpaceNeverReachesIntoTheNextFrame) {
  FrameDecoder decoder;
  // An untouched decoder offers exactly one header.
  EXPECT_EQ(decoder.receiveSpace().size(), ServiceFrame::kHeaderSize);
  const auto header = ServiceFrame::header(5);
  std::copy(header.begin(), header.begin() + 3, decoder.receiveSpace().data());
  EXPECT_EQ(decoder.commit(3), Status::needMore);
  EXPECT_EQ(decoder.receiveSpace().size(), 5u);  // the rest of the header
  std::copy(header.begin() + 3, header.end(), decoder.receiveSpace().data());
  EXPECT_EQ(decoder.commit(5), Status::needMore);
  EXPECT_EQ(decoder.announcedLength(), 5u);
  EXPECT_EQ(decoder.receiveSpace().size(), 5u);  // exactly the announced payload
  std::copy_n("hello", 5, decoder.receiveSpace().data());
  EXPECT_EQ(decoder.commit(5), Status::payloadReady);
  EXPECT_TRUE(decoder.receiveSpace().empty()) << "a waiting payload is taken first";
  EXPECT_EQ(decoder.takePayload(), "hello");
  EXPECT_EQ(decoder.receiveSpace().size(), ServiceFrame::kHeaderSize);
}

TEST(FrameDecoderTest, RefusedHeaderStopsTheDecoderAndNamesItsLength) {
  FrameDecoder decoder(64 * 1024);
  int handed = 0;
  // Bytes 00 01 00 01 announce 65537, one above the limit of 64 * 1024 = 65536; the good frame
  // after it is dropped with the rest.
  EXPECT_EQ(decoder.feed(bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 1, 0, 1}) + ServiceFrame::frame("x"),
                         [&](std::string) { ++handed; }),
            Status::tooLarge);
  EXPECT_EQ(decoder.announcedLength(), 65537u);
  EXPECT_TRUE(decoder.stopped());
  EXPECT_TRUE(decoder.receiveSpace().empty());
  // Once stopped, further bytes and even commit(0) repeat the refusal and hand on nothing.
  EXPECT_EQ(decoder.feed(ServiceFrame::frame("y"), [&](std::string) { ++handed; }),
            Status::tooLarge);
  EXPECT_EQ(decoder.commit(0), Status::tooLarge);
  EXPECT_EQ(handed, 0);
}

// The encoding the decoder reads: golden bytes for the header and a whole frame.
TEST(FrameDecoderTest, EncodedFramesHaveTheKnownBytes) {
  const auto header = ServiceFrame::header(0x01020304);
  // The length 0x01020304 is written big-endian, most significant byte first, after the magic.
  EXPECT_EQ(std::string(header.begin(), header.end()),
            bytes({0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(ServiceFrame::frame("hi"), bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 2, 'h', 'i'}));
  // An empty payload is a header alone.
  EXPECT_EQ(ServiceFrame::frame(""), bytes({0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace common
