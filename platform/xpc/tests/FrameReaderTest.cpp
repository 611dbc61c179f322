/*
 * Checks FrameReader, which cuts a byte stream into frames made of a 4-byte big-endian length and
 * then that many payload bytes. feed hands each whole payload to a callback and returns a status.
 * next takes one payload at a time from a string_view and advances the view past what it used. A
 * length above the reader's limit stops the reader, and it stays stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xpc/FrameReader.h"

namespace platform::xpc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The frame "eight..!" below is exactly 8 bytes, so a length equal to the limit is accepted and 9
// is refused.
constexpr std::uint32_t kLimit = 8;

struct Fed {
  std::vector<std::string> payloads;
  FrameReader::Status status = FrameReader::Status::needMore;
};

// Feeds `pieces` one after the other to one reader.
Fed feed(FrameReader& reader, const std::vector<std::string>& pieces) {
  Fed fed;
  for (const std::string& piece : pieces) {
    // Only the status from the last piece is kept.
    fed.status = reader.feed(
        piece, [&](std::string payload) { fed.payloads.push_back(std::move(payload)); });
  }
  return fed;
}

TEST(FrameReaderTest, AFrameIsItsBigEndianLengthAndThePayload) {
  // "abc" has 3 bytes, so its header is 00 00 00 03.
  EXPECT_EQ(FrameReader::frame("abc"), std::string("\0\0\0\3abc", 7));
  EXPECT_EQ(FrameReader::frame(""), std::string(4, '\0'));
  // 0x10203 bytes give the header bytes 00 01 02 03, most significant first.
  EXPECT_EQ(FrameReader::frame(std::string(0x10203, 'x')).substr(0, 4), std::string("\0\1\2\3", 4));
}

TEST(FrameReaderTest, PayloadsComeOutWholeHoweverTheStreamIsCut) {
  const std::string stream = FrameReader::frame("one") + FrameReader::frame("") +
                             FrameReader::frame("eight..!") + FrameReader::frame("two");
  // The stream has "one" at bytes 0–6, the empty frame at 7–10 and "eight..!" at 11–22. The second
  // cut splits the first header after 2 bytes. The third cut sends the empty frame's header as a
  // piece of its own.
  const std::vector<std::vector<std::string>> cuts = {
      {stream},
      {stream.substr(0, 2), stream.substr(2, 5), stream.substr(7)},
      {stream.substr(0, 7), stream.substr(7, 4), stream.substr(11)},
  };
  for (const auto& pieces : cuts) {
    FrameReader reader(kLimit);
    const Fed fed = feed(reader, pieces);
    EXPECT_THAT(fed.payloads, ElementsAre("one", "", "eight..!", "two"));
    EXPECT_EQ(fed.status, FrameReader::Status::needMore);
  }

  FrameReader reader(kLimit);
  std::vector<std::string> bytes;
  // This also feeds the stream one byte per piece.
  for (const char byte : stream) bytes.emplace_back(1, byte);
  EXPECT_THAT(feed(reader, bytes).payloads, ElementsAre("one", "", "eight..!", "two"));
}

TEST(FrameReaderTest, ALengthAboveTheLimitStopsTheReaderForGood) {
  FrameReader reader(kLimit);
  const std::string oversize = std::string("\0\0\0\x09", 4) + "123456789";
  const Fed fed = feed(reader, {FrameReader::frame("ok"), oversize, FrameReader::frame("late")});
  // "late" never comes out, because the reader stays stopped after the oversize header.
  EXPECT_THAT(fed.payloads, ElementsAre("ok"));
  EXPECT_EQ(fed.status, FrameReader::Status::tooLarge);
  EXPECT_EQ(reader.announcedLength(), 9u);

  // The largest length there is is refused from its header alone.
  FrameReader fresh(kLimit);
  // A header with no payload bytes after it is enough to refuse the frame.
  const Fed huge = feed(fresh, {std::string("\xff\xff\xff\xff", 4)});
  EXPECT_THAT(huge.payloads, IsEmpty());
  EXPECT_EQ(huge.status, FrameReader::Status::tooLarge);
  EXPECT_EQ(fresh.announcedLength(), 0xffffffffu);
}

TEST(FrameReaderTest, OnePayloadAtATimeLeavesTheBytesAfterItUntaken) {
  const std::string stream =
      FrameReader::frame("one") + FrameReader::frame("") + FrameReader::frame("two").substr(0, 5);
  FrameReader reader(kLimit);
  std::string_view bytes = stream;
  EXPECT_EQ(reader.next(bytes), "one");
  // The first frame used 7 bytes: 4 for the header and 3 for "one".
  EXPECT_EQ(bytes.size(), stream.size() - 7);
  EXPECT_EQ(reader.next(bytes), "");
  // A payload the bytes do not complete takes them all and waits for the rest.
  EXPECT_EQ(reader.next(bytes), std::nullopt);
  EXPECT_TRUE(bytes.empty());
  std::string_view rest = "wo";
  // The truncated frame held its header and "t"; "wo" completes it.
  EXPECT_EQ(reader.next(rest), "two");
  EXPECT_FALSE(reader.tooLarge());

  // Only 3 of the 9 announced bytes are present, yet the header alone sets tooLarge.
  std::string_view oversize("\0\0\0\x09xyz", 7);
  EXPECT_EQ(reader.next(oversize), std::nullopt);
  EXPECT_TRUE(reader.tooLarge());
}

}  // namespace
}  // namespace platform::xpc
