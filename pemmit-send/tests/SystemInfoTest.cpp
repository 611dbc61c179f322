/*
 * Checks the SystemInfo helpers: hex and binary conversion, the hardware identifier, the system
 * version and time zone offset, folder creation with mkpath, and decimal stringize. Helpers that
 * need host data read a FakeHostFacts that each test fills in, so results do not depend on the
 * machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pemmit-send/SystemInfo.h"
#include "pemmit-send/tests/TestFiles.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace pemmit {
namespace {

namespace fs = std::filesystem;

TEST(SystemInfoTest, HexToBinaryTakesPairsAndCountsStrangeCharactersAsZero) {
  // Odd-length text such as "abc" gives nothing at all, while a pair of non-hex characters such as
  // "zz" gives one zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"0aFf", std::string("\x0A\xFF", 2)}, {"abc", ""}, {"zz", std::string("\0", 1)}, {"", ""},
      {"10A0", std::string("\x10\xA0", 2)},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(convert_string_hex_to_bin(text), bytes) << text;
}

TEST(SystemInfoTest, BinaryToHexIsUpperCaseHighHalfFirst) {
  EXPECT_EQ(convert_string_bin_to_hex(std::string("\x0A\xFF", 2)), "0AFF");
  EXPECT_EQ(convert_string_bin_to_hex(std::string("\x00\x10", 2)), "0010");
  EXPECT_EQ(convert_string_bin_to_hex(""), "");
}

TEST(SystemInfoTest, HardwareIdentifierAsTextAndAsBytes) {
  platform::FakeHostFacts host;
  host.setHardwareUuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(get_hw_id_as_string(host), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(get_hw_id_as_blob(host),
            std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));

  host.setHardwareUuid("");
  EXPECT_EQ(get_hw_id_as_string(host), "");
  EXPECT_EQ(get_hw_id_as_blob(host), "");
}

TEST(SystemInfoTest, VersionJoinsThreeNumbersAndUnknownPartsAreZero) {
  platform::FakeHostFacts host;
  // Parts are printed as given with no range check, so -1 and 2147483647 pass through unchanged.
  const std::pair<platform::SystemVersion, std::string> cases[] = {
      {{10, 13, 6}, "10.13.6"},
      {{10, 0, 0}, "10.0.0"},
      {{0, 0, 0}, "0.0.0"},
      {{12, -1, 2147483647}, "12.-1.2147483647"},
  };
  for (const auto& [version, text] : cases) {
    host.setSystemVersion(version);
    EXPECT_EQ(get_osx_version(host), text);
  }
}

TEST(SystemInfoTest, TimeZoneOffsetIsInMinutesCutTowardZero) {
  platform::FakeHostFacts host;
  // Seconds divided by 60 and cut toward zero: 19'800 gives 330, -59 gives 0 rather than -1, and
  // 3'659 gives 60.
  const std::pair<long, std::int32_t> cases[] = {
      {19'800, 330}, {-12'600, -210}, {0, 0}, {-59, 0}, {-61, -1}, {3'659, 60},
  };
  for (const auto& [seconds, minutes] : cases) {
    host.setTimeZoneOffsetSeconds(seconds);
    EXPECT_EQ(get_timezone_offset(host, platform::Clock::WallTime{}), minutes) << seconds;
  }
}

TEST(SystemInfoTest, MkpathMakesTheFoldersAboveTheLastSlashOnly) {
  const platform::testing::TemporaryDirectory root;
  const std::string cache = root / "Library/Application Support/VyrTulnet/config/pemmit.cache";
  fs::create_directories(fs::path(root.path()) / "Library");
  // With the umask cleared, the folders get exactly 0755, which the permissions check below relies
  // on.
  const mode_t previous = ::umask(0);
  EXPECT_EQ(mkpath(cache, 0755), 0);
  ::umask(previous);

  const fs::path config = fs::path(root.path()) / "Library/Application Support/VyrTulnet/config";
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_EQ(fs::status(config).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(cache));
  // Again, with everything in place.
  EXPECT_EQ(mkpath(cache, 0755), 0);
  // With no slash there is no folder to make, and the name itself is never created.
  EXPECT_EQ(mkpath("no-slash", 0755), 0);
  EXPECT_FALSE(fs::exists("no-slash"));
}

TEST(SystemInfoTest, MkpathFailsWhenAFolderCannotBeMade) {
  const platform::testing::TemporaryDirectory root;
  testing::writeFile(root / "file", "");
  // An existing entry of any kind counts as existing ...
  EXPECT_EQ(mkpath(root / "file/", 0755), 0);
  // ... but nothing can be made beneath a file.
  EXPECT_EQ(mkpath(root / "file/below/name", 0755), -1);
}

TEST(SystemInfoTest, StringizeIsPlainDecimal) {
  EXPECT_EQ(stringize(0), "0");
  EXPECT_EQ(stringize(-42), "-42");
  // INT32_MIN is printed in full.
  EXPECT_EQ(stringize(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace pemmit
