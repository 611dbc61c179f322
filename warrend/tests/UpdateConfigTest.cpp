/*
 * Tests UpdateConfig, which reads a file of KEY=number lines into config() and exposes the beta
 * channel and program updates through it, with defaults of off and on. Setters that repeat a
 * default on an absent entry add nothing, so a missing file is never created, and writes sort keys
 * and drop lines that are not numeric settings. A failed write is reported and logged and leaves
 * the object holding what the file holds. A file that cannot be read as settings, or would not
 * read back within the reader's 64 KiB limit, is never replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/UpdateConfig.h"

namespace warrend {
namespace {

class UpdateConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config folder must exist for the file to be written; one test removes it to make the
    // write fail.
    std::filesystem::create_directories(std::filesystem::path(UpdateConfig::path()).parent_path());
  }
  void writeFile(const std::string& text) { std::ofstream(UpdateConfig::path()) << text; }
  std::optional<std::string> fileText() { return platform::readFile(UpdateConfig::path()); }

  platform::testing::TemporaryRoot root_;
};

TEST_F(UpdateConfigTest, MissingFileReadsAsDefaultsAndIsNeverCreatedForNothing) {
  UpdateConfig config;
  EXPECT_EQ(UpdateConfig::path(),
            root_.resolve("/Library/Application Support/VyrTulnet/config/update.conf"));
  EXPECT_FALSE(config.betaChannel());
  EXPECT_TRUE(config.programUpdateEnabled());
  // Setting what the defaults already say adds nothing.
  config.setBetaChannel(false);
  config.setProgramUpdateEnabled(true);
  // Values equal to the defaults are not stored for absent keys, so nothing is left to write.
  EXPECT_TRUE(config.config().empty());
  EXPECT_EQ(config.writeConfig(), std::nullopt);
  EXPECT_FALSE(fileText());
}

TEST_F(UpdateConfigTest, AFifoOrADeviceLinkInPlaceOfTheFileReadsAsDefaultsAtOnce) {
  const std::string path = UpdateConfig::path();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Reading must neither block on a FIFO nor run on forever on /dev/zero; both read as no
  // settings.
  EXPECT_TRUE(UpdateConfig().config().empty());  // a read that waited would never return
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);
  const UpdateConfig config;
  EXPECT_TRUE(config.config().empty());
  EXPECT_TRUE(config.programUpdateEnabled());
}

// Any nonzero number turns a setting on, such as 2 for beta and 0.5 for program updates. Values
// that are not plain decimal numbers, like yes, 1e3, +1 or 0x1, drop the line, as do a second '='
// or a missing key or value, and a repeated key keeps its last value.
TEST_F(UpdateConfigTest, ParsesKeyValueLinesLeniently) {
  const struct {
    const char* text;
    bool beta;
    bool programUpdates;
    UpdateConfig::Config config;
  } cases[] = {
      {"BETA_CHANNEL = 1\nPROGRAM_UPDATE_ENABLED=0\n",
       true,
       false,
       {{"BETA_CHANNEL", 1}, {"PROGRAM_UPDATE_ENABLED", 0}}},
      {"\tBETA_CHANNEL\t=\t2\t", true, true, {{"BETA_CHANNEL", 2}}},
      {"BETA_CHANNEL=yes\n", false, true, {}},
      {"A=B=1\nBETA_CHANNEL", false, true, {}},
      {"BETA_CHANNEL=1\nBETA_CHANNEL=0\n", false, true, {{"BETA_CHANNEL", 0}}},
      {"=1\nX=\nY=1e3\nZ=+1\nW=0x1\n", false, true, {}},
      {"FOO=7\nPROGRAM_UPDATE_ENABLED=0.5\nBAR=-3",
       false,
       true,
       {{"BAR", -3}, {"FOO", 7}, {"PROGRAM_UPDATE_ENABLED", 0.5}}},
      {"", false, true, {}},
  };
  for (const auto& c : cases) {
    writeFile(c.text);
    UpdateConfig config;
    EXPECT_EQ(config.betaChannel(), c.beta) << c.text;
    EXPECT_EQ(config.programUpdateEnabled(), c.programUpdates) << c.text;
    EXPECT_EQ(config.config(), c.config) << c.text;
  }
}

TEST_F(UpdateConfigTest, ChangesRewriteEveryNumericLineAsKeyEqualsInteger) {
  writeFile("PROGRAM_UPDATE_ENABLED=0\nFOO = 7\nnot a setting\n");
  UpdateConfig config;
  config.setBetaChannel(true);
  ASSERT_EQ(config.writeConfig(), std::nullopt);
  // Keys come out sorted, spaces around '=' are gone, and the line that held no setting is
  // dropped.
  EXPECT_EQ(fileText(), "BETA_CHANNEL=1\nFOO=7\nPROGRAM_UPDATE_ENABLED=0\n");
  struct stat info {};
  ASSERT_EQ(::stat(UpdateConfig::path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "outside scripts read it";

  UpdateConfig again;
  // Once a key is in the file, setting it to its default still writes it, as BETA_CHANNEL=0 shows.
  again.setProgramUpdateEnabled(true);
  again.setBetaChannel(false);
  ASSERT_EQ(again.writeConfig(), std::nullopt);
  EXPECT_EQ(fileText(), "BETA_CHANNEL=0\nFOO=7\nPROGRAM_UPDATE_ENABLED=1\n");
}

TEST_F(UpdateConfigTest, FailedWriteIsReportedAndTheValuesReturnToTheFile) {
  writeFile("BETA_CHANNEL=0\n");
  UpdateConfig config;
  // Removing the folder after reading makes the write fail; afterwards the object holds what is on
  // disk, now nothing, so beta reads off again.
  std::filesystem::remove_all(std::filesystem::path(UpdateConfig::path()).parent_path());
  config.setBetaChannel(true);
  platform::LogCapture log;
  const auto error = config.writeConfig();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Failed to write update configuration: No such file or directory");
  EXPECT_TRUE(log.contains(*error));
  EXPECT_FALSE(config.betaChannel());
  EXPECT_TRUE(config.config().empty());
}

TEST_F(UpdateConfigTest, AFileThatCannotBeReadOrWouldNotReadBackIsNeverReplaced) {
  const std::string path = UpdateConfig::path();
  std::string manyKeys = "PROGRAM_UPDATE_ENABLED=0\n";
  // Grows past 64 KiB one line at a time.
  for (int i = 0; manyKeys.size() <= 64 * 1024; ++i) manyKeys += "KEY" + std::to_string(i) + "=1\n";
  // Settings alone, exactly at the reader's limit: one more line would put it past.
  std::string atTheLimit;
  for (int i = 0; atTheLimit.size() < 64 * 1024 - 32; ++i) {
    atTheLimit += "K" + std::to_string(i) + "=1\n";
  }
  // Pads with one long key so the file ends at exactly 65536 bytes: the Z run plus "=1\n" fills
  // what is left, and adding BETA_CHANNEL=1 would go past.
  atTheLimit += std::string(64 * 1024 - atTheLimit.size() - 3, 'Z') + "=1\n";
  const auto betaOn = [](UpdateConfig& config) { config.setBetaChannel(true); };
  const struct {
    const char* name;
    std::function<void()> plant;
    std::function<void(UpdateConfig&)> change;
  } cases[] = {
      {"over the size limit", [&] { writeFile(manyKeys); }, betaOn},
      {"not UTF-8", [&] { writeFile("PROGRAM_UPDATE_ENABLED=0\nNOTE\xff=1\n"); }, betaOn},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, betaOn},
      {"a folder", [&] { std::filesystem::create_directory(path); }, betaOn},
      {"a link", [&] { std::filesystem::create_symlink("/dev/null", path); }, betaOn},
      // The file may well hold the opposite of the defaults asked for.
      {"unreadable, the defaults asked for",
       [&] { writeFile("BETA_CHANNEL=1\nPROGRAM_UPDATE_ENABLED=0\nNOTE\xff=1\n"); },
       [](UpdateConfig& config) {
         config.setBetaChannel(false);
         config.setProgramUpdateEnabled(true);
       }},
      {"a write past the reader's limit", [&] { writeFile(atTheLimit); }, betaOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever file, folder or link the previous case planted.
    std::filesystem::remove_all(path);
    c.plant();
    struct stat before {};
    // lstat reports a link itself, so a planted link is compared as planted rather than by its
    // target.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    UpdateConfig config;
    // A file that cannot be read leaves the defaults in force.
    EXPECT_TRUE(config.programUpdateEnabled());
    c.change(config);
    const auto error = config.writeConfig();
    EXPECT_TRUE(error && error->starts_with("Failed to write update configuration: "))
        << error.value_or("no error");
    EXPECT_FALSE(config.betaChannel());

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // Same inode, size and mode show the planted entry was left untouched.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  // The at-the-limit file still reads in full, one entry per line.
  EXPECT_EQ(UpdateConfig().config().size(),
            static_cast<std::size_t>(std::count(atTheLimit.begin(), atTheLimit.end(), '\n')))
      << "the last file still reads";
}

}  // namespace
}  // namespace warrend
