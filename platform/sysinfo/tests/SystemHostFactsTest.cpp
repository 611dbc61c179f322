#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/sysinfo/SystemHostFacts.h"

namespace fs = std::filesystem;
using platform::SystemHostFacts;
using platform::SystemVersion;

namespace {

class SystemHostFactsTest : public ::testing::Test {
 protected:
  // Writes `contents` to a file of the case's folder; a missing value means no file.
  std::string file(const std::string& name, const std::optional<std::string>& contents) {
    const std::string path = dir_ / name;
    fs::remove(path);
    if (contents) std::ofstream(path, std::ios::binary) << *contents;
    return path;
  }

  const platform::testing::TemporaryDirectory dir_;
};

TEST_F(SystemHostFactsTest, HardwareUuidIsTheMachineIdAsAnUpperCaseUuid) {
  struct Case {
    std::optional<std::string> machineId;
    std::string expected;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"  0123456789ABCDEF0123456789abcdef  ", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"0123456789abcdef0123456789abcde\n", ""},
      {"0123456789abcdef0123456789abcdeg\n", ""},
      {"01234567-89ab-cdef-0123-456789abcdef\n", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SystemHostFacts::Sources sources;
    sources.machineId = file("machine-id", c.machineId);
    EXPECT_EQ(SystemHostFacts(sources).hardwareUuid(), c.expected)
        << c.machineId.value_or("(none)");
  }
}

TEST_F(SystemHostFactsTest, HardwareUuidReadsTheMachineIdUnderTheProductRootAtEachCall) {
  const SystemHostFacts facts;
  {
    const platform::testing::TemporaryRoot root;
    fs::create_directories(root / "etc");
    std::ofstream(root / "etc/machine-id") << "00112233445566778899aabbccddeeff\n";
    EXPECT_EQ(facts.hardwareUuid(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  }
  const platform::testing::TemporaryRoot emptyRoot;
  EXPECT_EQ(facts.hardwareUuid(), "");
}

TEST_F(SystemHostFactsTest, SystemVersionComesFromTheFirstOsReleaseFile) {
  struct Case {
    std::optional<std::string> first;
    std::optional<std::string> second;
    SystemVersion expected;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", std::nullopt, {12, 0, 0}},
      {"VERSION_ID=22.04\n", std::nullopt, {22, 4, 0}},
      {"VERSION_ID='3.18.4.1'\n", std::nullopt, {3, 18, 4}},
      {"VERSION_ID=\"rolling\"\n", std::nullopt, {0, 0, 0}},
      {"ID=debian\n", "VERSION_ID=\"11\"\n", {0, 0, 0}},
      {std::nullopt, "VERSION_ID=\"11\"\n", {11, 0, 0}},
      {std::nullopt, std::nullopt, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SystemHostFacts::Sources sources;
    sources.osRelease = {file("os-release", c.first), file("lib-os-release", c.second)};
    const SystemVersion version = SystemHostFacts(sources).systemVersion();
    EXPECT_EQ(version, c.expected)
        << c.first.value_or("(none)") << " / " << c.second.value_or("(none)");
  }
}

TEST_F(SystemHostFactsTest, TimeZoneOffsetFollowsTheZoneAndItsDaylightSavingAtTheInstant) {
  const auto at = [](long long seconds) {
    return platform::Clock::WallTime(std::chrono::seconds(seconds));
  };
  const long long winter = 1'700'000'000;  // November 2023
  const long long summer = 1'690'000'000;  // July 2023
  struct Case {
    const char* zone;
    long long instant;
    long expected;
  } cases[] = {
      {"<+0530>-5:30", winter, 19'800},
      {"<-0330>3:30", winter, -12'600},
      {"UTC0", summer, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 3'600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 7'200},
  };
  const SystemHostFacts facts;
  for (const auto& c : cases) {
    const platform::testing::ScopedEnvironment zone("TZ", c.zone);
    EXPECT_EQ(facts.timeZoneOffsetSeconds(at(c.instant)), c.expected) << c.zone;
  }
}

}  // namespace
