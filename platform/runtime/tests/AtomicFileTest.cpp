/*
 * Tests the atomic file writers and the removal of temporary files left by interrupted writes,
 * each in a fresh temporary folder. The tests cover the contents and mode of the replaced file and
 * that no temporary file is left. They also check that failures report POSIX errors and leave the
 * target as it was, and that links at the target or at the temporary name are replaced, not
 * written through. For cleanup they check which leftovers count: only regular files whose names
 * carry the file's name, ".tmp.", an ended writer's process id and a number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

using platform::readFile;

class AtomicFileTest : public ::testing::Test {
 protected:
  const platform::testing::TemporaryDirectory folder_;
  // dir_ is declared after folder_, so it is initialised from a folder that already exists.
  const fs::path dir_{folder_.path()};
};

TEST_F(AtomicFileTest, ReplacesContentsWithTheChosenModeAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "update.conf";
  std::ofstream(target) << "old contents that are longer";
  // The umask 0077 would strip the group and other bits, so a 0644 result shows the mode is set
  // explicitly.
  const mode_t previous = ::umask(0077);
  // The embedded NUL makes 9 bytes, showing that the contents are written by length, not as a C
  // string.
  ASSERT_FALSE(platform::writeFileAtomically(target, std::string("new\0bytes", 9), 0644));
  ::umask(previous);

  EXPECT_EQ(readFile(target), std::string("new\0bytes", 9));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Only the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, FailureLeavesTheTargetAloneAndReportsThePosixError) {
  // The parent folder "missing" does not exist, which gives ENOENT.
  const auto error = platform::writeFileAtomically(dir_ / "missing" / "file", "x", 0600);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, platform::Error::kPosixDomain);
  EXPECT_EQ(error->code, ENOENT);
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  const fs::path outside = dir_ / "outside";
  std::ofstream(outside) << "keep";
  const fs::path target = dir_ / "target";
  fs::create_symlink(outside, target);
  ASSERT_FALSE(platform::writeFileAtomically(target, "new", 0600));
  EXPECT_EQ(readFile(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readFile(target), "new");
}

TEST_F(AtomicFileTest, ANamedTemporaryFileIsReplacedNeverWrittenThroughAndGoneAfterwards) {
  const fs::path target = dir_ / "events.cache";
  const fs::path twin = dir_ / "events.cache.tmp";
  const fs::path outside = dir_ / "outside";
  std::ofstream(outside) << "keep";
  const struct {
    const char* name;
    std::function<void()> place;
  } cases[] = {
      {"nothing", [] {}},
      {"left-over file", [&] { std::ofstream(twin) << "partial"; }},
      {"link", [&] { fs::create_symlink(outside, twin); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    // Each case's name doubles as the contents, so the check below tells the cases apart.
    ASSERT_FALSE(platform::writeFileAtomicallyThrough(target, twin, c.name, 0600));
    EXPECT_EQ(readFile(target), c.name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(twin)));
  }
  EXPECT_EQ(readFile(outside), "keep");

  // A folder in the twin's place fails the write and is left; so is the target.
  fs::create_directories(twin / "inside");
  const auto error = platform::writeFileAtomicallyThrough(target, twin, "new", 0600);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EEXIST);
  // The target keeps the last case's contents, "link".
  EXPECT_EQ(readFile(target), "link");
}

// A process id that no process holds now: a child that has ended and been reaped.
pid_t endedProcessId() {
  // The child ends at once, and once reaped its id is free until the system reuses it.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(AtomicFileTest, RemovesOnlyTheTemporaryFilesOfWritersThatEnded) {
  const std::string ended = std::to_string(endedProcessId());
  // The parent process runs for as long as this test does.
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"config.plist.tmp." + ended + ".123456789", true},
      {"service.pid.tmp." + own + ".42", true},
      {"update.conf.tmp." + running + ".7", false},
      {"config.plist", false},
      {"notes.tmp." + ended, false},
      {"notes.tmp." + ended + ".x1", false},
      {".tmp." + ended + ".1", false},
  };
  for (const auto& c : cases) std::ofstream(dir_ / c.name) << "partial";

  // Two of the seven match.
  EXPECT_EQ(platform::removeInterruptedWrites(dir_), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
}

TEST_F(AtomicFileTest, AMissingFolderHasNothingToRemove) {
  EXPECT_EQ(platform::removeInterruptedWrites(dir_ / "missing"), 0u);
  EXPECT_EQ(platform::removeInterruptedWritesOf(dir_ / "missing" / "suite.plist"), 0u);
}

TEST_F(AtomicFileTest, RemovesOnlyTheOneFilesOwnLeftoversFromWritersThatEnded) {
  const std::string ended = std::to_string(endedProcessId());
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"suite.plist.tmp." + ended + ".123456789", true},
      // Another agent of the user, or another store of this process, may be writing.
      {"suite.plist.tmp." + running + ".7", false},
      {"suite.plist.tmp." + own + ".8", false},
      {"other.plist.tmp." + ended + ".1", false},
      {"xsuite.plist.tmp." + ended + ".1", false},
      {"suite.plist.bak.tmp." + ended + ".1", false},
      {"suite.plist", false},
  };
  for (const auto& c : cases) std::ofstream(dir_ / c.name) << "partial";
  // A folder with a matching name is not removed.
  const fs::path folder = dir_ / ("suite.plist.tmp." + ended + ".2");
  fs::create_directory(folder);
  const fs::path link = dir_ / ("suite.plist.tmp." + ended + ".3");
  // A link with a matching name is not removed.
  fs::create_symlink(dir_ / "suite.plist", link);
  // Someone else's file is not this store's leftover, whatever its name.
  const fs::path foreign = dir_ / ("suite.plist.tmp." + ended + ".4");
  // Only root can hand a file to another owner; 65534 is used as that owner.
  const bool canChown = ::geteuid() == 0;
  if (canChown) {
    std::ofstream(foreign) << "partial";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  // Only the ended writer's regular file of suite.plist goes.
  EXPECT_EQ(platform::removeInterruptedWritesOf(dir_ / "suite.plist"), 1u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  if (canChown) {
    EXPECT_TRUE(fs::exists(foreign));
  }
}

}  // namespace
