/*
 * Exercises ConfigPlist reading and writing the config property list under a temporary root. The
 * tests check that integers at either end of the 64-bit range survive a rewrite with their sign
 * kept, and that write failures carry the system's error number. They also check that anything
 * other than a short regular file reads as nothing, that output the reader would refuse never
 * replaces the file, and that readForUpdate tells a missing file from a damaged one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConfigPlist.h"

namespace warrend {
namespace {

namespace fs = std::filesystem;
using platform::PropertyValue;

class ConfigPlistTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(fs::path(ConfigPlist::path()).parent_path()); }

  platform::testing::TemporaryRoot root_;
};

TEST_F(ConfigPlistTest, ForeignUnsignedAndSignedIntegersSurviveARewrite) {
  // These values are written by hand, as another program could write them: the largest unsigned
  // value and a negative one.
  std::ofstream(ConfigPlist::path())
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>"
         "<key>ForeignLarge</key><integer>18446744073709551615</integer>"
         "<key>ForeignNegative</key><integer>-1</integer>"
         "</dict></plist>";
  auto config = ConfigPlist::read();
  ASSERT_TRUE(config);
  (*config)["VpnName"] = "Quellmoor VPN";
  ASSERT_EQ(ConfigPlist::write(*config), std::nullopt);

  const auto back = ConfigPlist::read();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("ForeignLarge").asUnsignedInteger(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(back->at("ForeignNegative").asInteger(), -1);
  std::ifstream in(ConfigPlist::path());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The raw text is checked too: the value must go back as the same unsigned decimal, not turned
  // into -1.
  EXPECT_NE(text.find("<integer>18446744073709551615</integer>"), std::string::npos) << text;
}

TEST_F(ConfigPlistTest, FailedWriteReportsTheSystemsErrorNumber) {
  // With the folder removed, creating the file fails, and the error keeps the POSIX domain and
  // errno.
  fs::remove_all(fs::path(ConfigPlist::path()).parent_path());
  const auto error = ConfigPlist::write({{"vpnName", "VPN"}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, platform::Error::kPosixDomain);
  EXPECT_EQ(error->code, ENOENT);
}

TEST_F(ConfigPlistTest, WhatIsNotAShortRegularFileReadsAsNothingWithoutWaiting) {
  const std::string path = ConfigPlist::path();
  // The three things planted at the path are a FIFO, a symbolic link to an endless device, and a
  // regular file whose padding alone reaches kMaxFileBytes, so the markup pushes it over.
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", path); },
      [&] {
        std::ofstream out(path);
        out << "<plist version=\"1.0\"><dict><key>k</key><string>"
            << std::string(ConfigPlist::kMaxFileBytes, 'x') << "</string></dict></plist>";
      },
  };
  for (const auto& planted : plant) {
    // Each planting needs the name to be free, so whatever the previous case left there is removed
    // first.
    fs::remove(path);
    planted();
    // Reading the FIFO would wait for a writer, the link would read without end.
    EXPECT_FALSE(ConfigPlist::read());
  }
}

TEST_F(ConfigPlistTest, WhatTheReaderWouldRefuseIsNeverWritten) {
  ASSERT_EQ(ConfigPlist::write({{"koAccountTickets", "tickets"}}), std::nullopt);
  // This dictionary would serialize past kMaxFileBytes, so write() refuses it with EFBIG and the
  // first write's content stays in place.
  const auto error = ConfigPlist::write(
      {{"koAccountTickets", "tickets"}, {"vpnName", std::string(ConfigPlist::kMaxFileBytes, 'n')}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EFBIG);
  const auto kept = ConfigPlist::read();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (ConfigPlist::Dictionary{{"koAccountTickets", "tickets"}}));
}

TEST_F(ConfigPlistTest, AnUpdateStartsEmptyOnlyWhenThereIsNoFile) {
  // With no file at all, readForUpdate gives an empty dictionary to build on.
  const auto none = ConfigPlist::readForUpdate();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());

  std::ofstream(ConfigPlist::path()) << "<plist version=\"1.0\"><dict><key>k</key>";
  // A truncated plist is an EINVAL error, not an empty start, so the caller can tell damage from
  // absence.
  const auto damaged = ConfigPlist::readForUpdate();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, EINVAL);

  fs::remove(ConfigPlist::path());
  fs::create_symlink("/dev/zero", ConfigPlist::path());
  // A symbolic link at the path is refused with ELOOP instead of being followed.
  const auto link = ConfigPlist::readForUpdate();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, ELOOP);
}

}  // namespace
}  // namespace warrend
