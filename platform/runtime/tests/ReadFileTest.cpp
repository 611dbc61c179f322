/*
 * Tests readRegularFile and readOwnRegularFile. Both fill a string with the whole file when it is
 * a regular file no longer than the limit. Otherwise they return a POSIX error and leave the
 * string empty. readRegularFile refuses any link in the path's place. readOwnRegularFile follows
 * links, even chained or relative ones, but only to a regular file owned by this user. A FIFO must
 * be refused at once instead of blocking in open() for a writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/runtime/Errno.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The byte limit every case uses. A file of exactly 64 bytes is read, and one of 65 gives EFBIG.
constexpr std::size_t kLimit = 64;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  // Joins `name` onto this test's own temporary directory.
  std::string path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path(name), std::ios::binary) << contents;
  }

  const platform::testing::TemporaryDirectory dir_;
};

TEST_F(ReadRegularFileTest, ReadsARegularFileUpToTheLimit) {
  write("exact", std::string(kLimit, 'x'));
  write("empty", "");
  // Starts as "stale", so the check shows each call replaces the contents rather than appending.
  std::string contents = "stale";
  EXPECT_FALSE(platform::readRegularFile(path("exact"), kLimit, contents));
  EXPECT_EQ(contents, std::string(kLimit, 'x'));
  EXPECT_FALSE(platform::readRegularFile(path("empty"), kLimit, contents));
  EXPECT_EQ(contents, "");
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNotAShortRegularFileInItsOwnPlace) {
  write("target", "settings");
  write("long", std::string(kLimit + 1, 'x'));
  fs::create_symlink(path("target"), path("link"));
  // A link to a device is refused as a link (ELOOP) before its target is looked at. /dev/zero
  // named directly gives EINVAL instead.
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_directory(path("folder"));
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {path("missing"), ENOENT}, {path("link"), ELOOP},    {path("zero"), ELOOP},
      {"/dev/zero", EINVAL},     {path("folder"), EINVAL}, {path("long"), EFBIG},
  };
  for (const auto& c : cases) {
    std::string contents = "stale";
    const auto error = platform::readRegularFile(c.path, kLimit, contents);
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->domain, platform::Error::kPosixDomain);
    EXPECT_EQ(error->code, c.error) << c.path;
    EXPECT_EQ(contents, "") << c.path;
  }
}

// A file of the user's own that a link in its place may lead to: only a regular file of
// this user is read through it, and a link to nothing is a missing file.
TEST_F(ReadRegularFileTest, AnOwnFileIsReadThroughALinkToARegularFileOfItsUser) {
  write("target", "settings");
  write("long", std::string(kLimit + 1, 'x'));
  fs::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string othersFile = "/etc/passwd";
  // As the superuser, /etc/passwd belongs to this user. So a file is made here and given to
  // another owner with chown instead.
  if (::geteuid() == 0) {
    othersFile = path("others");
    write("others", "someone else's");
    ASSERT_EQ(::chown(othersFile.c_str(), 65534, 65534), 0);
  }
  const std::pair<const char*, std::string> links[] = {
      {"to-target", path("target")}, {"relative", "target"},    {"chain", "to-target"},
      {"dangling", path("missing")}, {"loop", "loop"},          {"to-zero", "/dev/zero"},
      {"to-folder", "folder"},       {"to-fifo", path("fifo")}, {"to-others", othersFile},
      {"to-long", "long"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, path(name));
  struct Case {
    const char* name;
    int error;  // 0: read
  } cases[] = {
      {"target", 0},         {"to-target", 0},     {"relative", 0},       {"chain", 0},
      {"missing", ENOENT},   {"dangling", ENOENT}, {"loop", ELOOP},       {"to-zero", EINVAL},
      {"to-folder", EINVAL}, {"to-fifo", EINVAL},  {"to-others", EINVAL}, {"to-long", EFBIG},
  };
  for (const auto& c : cases) {
    std::string contents = "stale";
    const auto error = platform::readOwnRegularFile(path(c.name), kLimit, contents);
    if (c.error == 0) {
      EXPECT_FALSE(error) << c.name << ": " << error->description;
      EXPECT_EQ(contents, "settings") << c.name;
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_TRUE(error->isPosix(c.error)) << c.name << ": " << error->description;
      EXPECT_EQ(contents, "") << c.name;
    }
  }
}

TEST_F(ReadRegularFileTest, AFifoWithoutAWriterIsRefusedWithoutWaiting) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<platform::OptionalError> done;
  auto result = done.get_future();
  // The read runs on its own thread, so an open() that blocks shows up as a missed one-second wait
  // rather than a hung test.
  std::thread reader([&] {
    std::string contents;
    done.set_value(platform::readRegularFile(fifo, kLimit, contents));
  });
  const bool answered = result.wait_for(1s) == std::future_status::ready;
  if (!answered) {
    // Release a reader stuck in open() so the test ends instead of hanging.
    platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  // Joins before any assertion can return, so the thread never outlives the promise and the path
  // it uses.
  reader.join();
  ASSERT_TRUE(answered) << "reading a FIFO waited for a writer";
  const auto error = result.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EINVAL);
}

}  // namespace
