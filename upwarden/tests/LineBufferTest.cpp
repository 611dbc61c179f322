/*
 * Tests LineBuffer by feeding it receives the way readLine() does: writing into freeSpace(), then
 * committing the count. The cases show that a line is complete only when the last byte received is
 * a line feed or a carriage return. They also show that earlier line ends stay inside the line,
 * and that a buffer filled without a final line end is full and never complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "upwarden/LineBuffer.h"

namespace upwarden {
namespace {

// Feeds `pieces` as successive receives; the line once complete, nothing otherwise.
std::optional<std::string> lineFrom(const std::vector<std::string>& pieces) {
  LineBuffer buffer;
  for (const std::string& piece : pieces) {
    const auto space = buffer.freeSpace();
    // Bytes beyond the free space are dropped, just as a receive into that space could take no
    // more.
    const std::size_t taken = std::min(space.size(), piece.size());
    std::copy_n(piece.begin(), taken, space.begin());
    buffer.commit(taken);
  }
  if (!buffer.complete()) return std::nullopt;
  return std::string(buffer.line());
}

TEST(LineBufferTest, LineEndsOnlyWhenTheLastByteReceivedIsALineEnd) {
  const struct {
    std::vector<std::string> pieces;
    std::optional<std::string> line;
  } cases[] = {
      {{"a b\n"}, "a b"},
      {{"a b\r"}, "a b"},
      {{"ab", "c\n"}, "abc"},
      {{"\n"}, ""},
      {{"x\ny"}, std::nullopt},
      {{"x\ny", "\n"}, "x\ny"},
      {{"a b\r\n"}, "a b\r"},
      {{}, std::nullopt},
      {{std::string(127, 'w') + "\n"}, std::string(127, 'w')},
  };
  for (const auto& [pieces, line] : cases) {
    EXPECT_EQ(lineFrom(pieces), line) << ::testing::PrintToString(pieces);
  }
}

TEST(LineBufferTest, FullBufferWithoutALineEndIsFullAndNeverComplete) {
  LineBuffer buffer;
  const auto space = buffer.freeSpace();
  ASSERT_EQ(space.size(), LineBuffer::kCapacity);
  std::fill(space.begin(), space.end(), 'z');
  buffer.commit(space.size());
  EXPECT_TRUE(buffer.full());
  EXPECT_FALSE(buffer.complete());
  EXPECT_TRUE(buffer.freeSpace().empty());
  // An incomplete buffer yields an empty line.
  EXPECT_EQ(buffer.line(), "");

  LineBuffer endsInTime;
  std::fill(endsInTime.freeSpace().begin(), endsInTime.freeSpace().end(), 'z');
  // Ending the same full buffer with a line feed makes it a complete line of kCapacity - 1 bytes
  // that no longer counts as full.
  endsInTime.freeSpace().back() = '\n';
  endsInTime.commit(LineBuffer::kCapacity);
  EXPECT_FALSE(endsInTime.full());
  EXPECT_EQ(endsInTime.line().size(), LineBuffer::kCapacity - 1);
}

}  // namespace
}  // namespace upwarden
