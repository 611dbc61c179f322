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

#include "platform/runtime/Errno.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kLimit = 64;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path(name), std::ios::binary) << contents;
  }

  const platform::testing::TemporaryDirectory dir_;
};

TEST_F(ReadRegularFileTest, ReadsARegularFileUpToTheLimit) {
  write("exact", std::string(kLimit, 'x'));
  write("empty", "");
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

TEST_F(ReadRegularFileTest, AFifoWithoutAWriterIsRefusedWithoutWaiting) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<platform::OptionalError> done;
  auto result = done.get_future();
  std::thread reader([&] {
    std::string contents;
    done.set_value(platform::readRegularFile(fifo, kLimit, contents));
  });
  const bool answered = result.wait_for(1s) == std::future_status::ready;
  if (!answered) {
    // Release a reader stuck in open() so the test ends instead of hanging.
    platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  reader.join();
  ASSERT_TRUE(answered) << "reading a FIFO waited for a writer";
  const auto error = result.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EINVAL);
}

}  // namespace
