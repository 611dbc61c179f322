/*
 * Tests reading messages from streams. Length-prefixed records are consumed one at a time, and an
 * orderly end of stream returns false. A truncated record, or one with a malformed prefix, throws
 * Error. An announced length is not trusted beyond the bytes the stream delivers, and records
 * larger than one read are read whole. A plain parse starts at the stream's current position and
 * stops at a coded stream's pushed limit. A missing required field fails the parse.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/MessageInput.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;

TEST(MessageInputTest, DelimitedRecordsAreReadExactlyOneAtATime) {
  // Three records back to back, the second of length zero. Each call must consume exactly its own
  // record so that the next call starts at the next prefix.
  std::istringstream stream(fromHex("02 72 00 00 03 90 01 05"));
  Kinds first;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), first));
  EXPECT_TRUE(first.hasText());
  Kinds empty;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), empty));
  EXPECT_EQ(empty, Kinds());
  Kinds third;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), third));
  EXPECT_EQ(third.numbers(0), 5);
  Kinds none;
  // A stream that ends cleanly between records gives false rather than an Error.
  EXPECT_FALSE(MessageInput::parseDelimited(stream, ExtensionRegistry(), none));
}

TEST(MessageInputTest, ARecordCutShortFails) {
  // A lone unfinished prefix byte, a record shorter than its prefix, and a prefix varint that runs
  // past ten bytes.
  for (const char* hex : {"80", "05 72 01", "FF FF FF FF FF FF FF FF FF FF 01"}) {
    std::istringstream stream(fromHex(hex));
    Kinds message;
    EXPECT_THROW(MessageInput::parseDelimited(stream, ExtensionRegistry(), message), Error) << hex;
  }
}

// The peak resident memory of this process since the last reset, in KiB.
class PeakMemory {
 public:
  // False where the kernel does not let a process reset its peak.
  static bool reset() {
    // On Linux, writing 5 to clear_refs resets the VmHWM peak that kib reads.
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    // The stream's state is false if the file could not be opened or the write was refused.
    return static_cast<bool>(clearRefs);
  }

  static long kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // stol skips the spaces after "VmHWM:" and stops at " kB". Without the line the result is
      // -1.
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
};

TEST(MessageInputTest, AnAnnouncedLengthTakesOnlyWhatTheStreamDelivers) {
  if (!PeakMemory::reset()) GTEST_SKIP() << "the peak resident memory cannot be reset here";
  const long before = PeakMemory::kib();
  // The longest record the prefix may announce (2^31 - 1 bytes), and none of it there;
  // then the same with a few bytes of it.
  for (const char* hex : {"FF FF FF FF 07", "FF FF FF FF 07 72 01 61"}) {
    std::istringstream stream(fromHex(hex));
    try {
      Kinds::parseDelimitedFrom(stream);
      ADD_FAILURE() << hex;
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Error::Kind::malformedInput) << hex;
    }
    std::istringstream again(fromHex(hex));
    EXPECT_THROW(Kinds::parseArrayDelimitedFrom(again), Error) << hex;
  }
  // The bound is 64 MiB in KiB. The parse must fail without first allocating the almost 2 GiB that
  // the prefix announces.
  EXPECT_LT(PeakMemory::kib() - before, 64 * 1024);
}

TEST(MessageInputTest, ARecordLongerThanOneReadIsReadWhole) {
  // A 300 KiB record spans more than one read, so the reader has to keep reading until the record
  // is whole.
  const std::string text(300 * 1024, 'x');
  std::ostringstream written;
  Kinds::getBuilder().setText(text).build().writeDelimitedTo(written);
  Kinds::getBuilder().setBoolField(true).build().writeDelimitedTo(written);
  std::istringstream stream(written.str());
  const std::vector<Kinds> read = Kinds::parseArrayDelimitedFrom(stream);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text(), text);
  EXPECT_TRUE(read[1].boolField());
}

TEST(MessageInputTest, StreamsAreReadFromTheirCurrentPositionAndCodedStreamsToTheirLimit) {
  std::istringstream stream(fromHex("FF FF 58 01"));
  // The first two bytes are skipped, so the parse must begin at the stream's position, not at its
  // start.
  stream.seekg(2);
  EXPECT_TRUE(Kinds::parseFrom(stream).boolField());

  const std::string bytes = fromHex("58 01 72 01 61");
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  // The limit stops the parse after the bool field, so the text field beyond it is left unread.
  coded.PushLimit(2);
  const Kinds limited = Kinds::parseFrom(coded);
  EXPECT_TRUE(limited.boolField());
  EXPECT_FALSE(limited.hasText());
}

TEST(MessageInputTest, AMissingRequiredFieldFailsTheParse) {
  // The input is well formed, but it lacks Strict's required value, so the parse throws.
  EXPECT_THROW(Strict::parseFrom(""), Error);
  EXPECT_THROW(Holder::parseFrom(fromHex("0A 00")), Error);
  EXPECT_EQ(Strict::parseFrom(fromHex("08 01")).value(), 1);
}

}  // namespace
}  // namespace msgkit::fixture
