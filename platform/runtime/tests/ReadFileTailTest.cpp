/*
 * Checks platform::readRegularFileTail, which fills a string with at most the last maxBytes of a
 * regular file and sets a flag telling whether earlier bytes were left out. A missing path, a
 * symbolic link or a FIFO gives an error instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/ReadFileTail.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

TEST(ReadFileTailTest, ReadsTheLastBytesOfARegularFileOnly) {
  const platform::testing::TemporaryDirectory dir;
  const std::string path = dir / "store";
  std::ofstream(path, std::ios::binary) << "0123456789";
  struct Case {
    std::size_t maxBytes;
    const char* expected;
    bool cut;
  };
  // The file holds ten bytes. A limit of 4 keeps "6789" and cuts. A limit of 0 keeps nothing and
  // still counts as cut, because the file is not empty.
  for (const Case& c : {Case{4, "6789", true}, Case{10, "0123456789", false},
                        Case{64, "0123456789", false}, Case{0, "", true}}) {
    std::string contents = "stale";
    // Both outputs start opposite to what is expected, so each call must overwrite them.
    bool cut = !c.cut;
    EXPECT_FALSE(platform::readRegularFileTail(path, c.maxBytes, contents, cut)) << c.maxBytes;
    EXPECT_EQ(contents, c.expected) << c.maxBytes;
    EXPECT_EQ(cut, c.cut) << c.maxBytes;
  }

  std::string contents = "stale";
  bool cut = true;
  const auto missing = platform::readRegularFileTail(dir / "none", 4, contents, cut);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, ENOENT);
  // On failure the contents are cleared and the flag is reset.
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(cut);

  std::filesystem::create_symlink(path, dir / "link");
  EXPECT_EQ(platform::readRegularFileTail(dir / "link", 4, contents, cut)->code, ELOOP);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::readRegularFileTail(dir / "fifo", 4, contents, cut)->code, EINVAL);
}

}  // namespace
