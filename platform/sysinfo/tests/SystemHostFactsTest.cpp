/*
 * Tests how SystemHostFacts reads host facts from files, the password database and the TZ
 * variable. Most cases write each source into the fixture's temporary folder and point a
 * SystemHostFacts::Sources at it, so one instance sees only that case's files. The TemporaryRoot
 * cases build a default SystemHostFacts first and create files afterwards, which shows that paths
 * under the product root are resolved on each call. The tests for versionFromVersionId and
 * fullNameFromGecos call those static parsers directly, without any file.
 */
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

// Each test gets a fresh folder from dir_, so files from one test never reach another.
class SystemHostFactsTest : public ::testing::Test {
 protected:
  // Writes `contents` to a file of the case's folder; a missing value means no file.
  std::string file(const std::string& name, const std::optional<std::string>& contents) {
    // The path is returned even when no file is written, so a case can point a source at a file
    // that does not exist.
    const std::string path = dir_ / name;
    // Removing the previous case's file first keeps a missing-value case from reading what the
    // last loop pass left behind.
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
    // The id is read when hardwareUuid is called: facts was built before this root and its file
    // existed.
    EXPECT_EQ(facts.hardwareUuid(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  }
  const platform::testing::TemporaryRoot emptyRoot;
  // Once the root that held the file is gone, a root without etc/machine-id gives an empty id.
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

TEST_F(SystemHostFactsTest, VersionIdMapsToThreeNumbers) {
  struct Case {
    const char* versionId;
    SystemVersion expected;
  } cases[] = {
      {"12", {12, 0, 0}},
      {"22.04", {22, 4, 0}},
      {"3.18.4", {3, 18, 4}},
      {"3.18.4.1", {3, 18, 4}},
      {"9.2-beta.1", {9, 2, 0}},
      {"12a.3", {12, 0, 0}},
      {"10.", {10, 0, 0}},
      {"10..3", {10, 0, 0}},
      {"rolling", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"-1.2", {0, 0, 0}},
      {"+1.2", {0, 0, 0}},
      {"1.99999999999.3", {1, 0, 0}},
      {"20231010", {20231010, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemHostFacts::versionFromVersionId(c.versionId), c.expected) << c.versionId;
  }
}

TEST_F(SystemHostFactsTest, SystemVersionAndMachineModelAreReadUnderTheProductRoot) {
  const SystemHostFacts facts;
  {
    const platform::testing::TemporaryRoot root;
    EXPECT_EQ(facts.systemVersion(), (SystemVersion{0, 0, 0}));
    EXPECT_EQ(facts.machineModel(), "Linux");

    // The etc file wins over the usr/lib file as soon as it exists, and both are re-read on each
    // call.
    fs::create_directories(root / "usr/lib");
    std::ofstream(root / "usr/lib/os-release") << "VERSION_ID=\"11\"\n";
    EXPECT_EQ(facts.systemVersion(), (SystemVersion{11, 0, 0}));
    fs::create_directories(root / "etc");
    std::ofstream(root / "etc/os-release") << "VERSION_ID=22.04\n";
    EXPECT_EQ(facts.systemVersion(), (SystemVersion{22, 4, 0}));

    fs::create_directories(root / "sys/class/dmi/id");
    std::ofstream(root / "sys/class/dmi/id/product_name") << "Standard PC (Q35 + ICH9, 2009)\n";
    EXPECT_EQ(facts.machineModel(), "Standard PC (Q35 + ICH9, 2009)");
  }
}

TEST_F(SystemHostFactsTest, MachineModelIsTheDmiProductNameElseLinux) {
  struct Case {
    std::optional<std::string> productName;
    std::string expected;
  } cases[] = {
      {"ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
      {"  Virtual Machine  \n", "Virtual Machine"},
      {"\n", "Linux"},
      {"", "Linux"},
      {std::string(5000, 'x'), "Linux"},
      {std::nullopt, "Linux"},
  };
  for (const auto& c : cases) {
    SystemHostFacts::Sources sources;
    sources.dmiProductName = file("product_name", c.productName);
    EXPECT_EQ(SystemHostFacts(sources).machineModel(), c.expected)
        << c.productName.value_or("(none)");
  }
}

TEST_F(SystemHostFactsTest, UserNamesComeFromThePasswordDatabase) {
  SystemHostFacts::Sources rootUser;
  rootUser.user = 0;
  EXPECT_EQ(SystemHostFacts(rootUser).userName(), "root");

  SystemHostFacts::Sources unknownUser;
  // A uid with no password entry gives empty names, not an error.
  unknownUser.user = 0x7ffffff0;
  EXPECT_EQ(SystemHostFacts(unknownUser).userName(), "");
  EXPECT_EQ(SystemHostFacts(unknownUser).fullUserName(), "");

  struct Case {
    const char* gecos;
    const char* fullName;
  } cases[] = {
      {"Jane Q. Doe,Room 12,555-0100,555-0199,jane@example.org", "Jane Q. Doe"},
      {"Jane Doe,,,", "Jane Doe"},
      {"Jane Doe", "Jane Doe"},
      {",Room 12", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemHostFacts::fullNameFromGecos(c.gecos), c.fullName) << c.gecos;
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
    // ScopedEnvironment sets TZ for this pass only, so one facts object sees each zone in turn.
    const platform::testing::ScopedEnvironment zone("TZ", c.zone);
    EXPECT_EQ(facts.timeZoneOffsetSeconds(at(c.instant)), c.expected) << c.zone;
  }
}

}  // namespace
