/*
 * Checks that credential records come back equal after archiving, and that foreign or damaged
 * bytes unarchive to null.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/frameworks/HLControllerClient/HLCCredentialsArchive.h"

namespace platform::frameworks::hlc {
namespace {

TEST(HLCCredentialsArchiveTest, RecordsSurviveTheArchive) {
  HLCCredentials full;
  full.authenticationMethod = 1;
  // Edge values: the largest timestamp, the byte values 0 and 0xff, a quote inside a string, and a
  // password that is present but empty.
  full.credentialsValidUntilTs = std::numeric_limits<std::uint64_t>::max();
  full.pkcsKeystore = std::vector<std::uint8_t>{0, 1, 0xff};
  full.pkcsPassword = "pass\"phrase";
  full.password = "";
  HLCCredentials bare;
  // A negative method, with every other field left at its default, must also survive the archive.
  bare.authenticationMethod = -3;
  for (const HLCCredentials& record : {full, bare}) {
    const auto bytes = HLCCredentialsArchive::archive(record);
    ASSERT_TRUE(bytes);
    const auto back = HLCCredentialsArchive::unarchive(*bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, record);
  }
}

TEST(HLCCredentialsArchiveTest, ForeignOrDamagedBytesGiveNothing) {
  HLCCredentials record;
  record.password = "x";
  const std::string bytes = *HLCCredentialsArchive::archive(record);
  for (const std::string& damaged :
       {std::string(), std::string("garbage"), bytes.substr(0, bytes.size() - 1), bytes + "x"}) {
    EXPECT_EQ(HLCCredentialsArchive::unarchive(damaged), nullptr);
  }
}

}  // namespace
}  // namespace platform::frameworks::hlc
