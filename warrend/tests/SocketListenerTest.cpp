#include "SocketListener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "LoopTestSupport.h"
#include "runtime/SysLog.h"

namespace fs = std::filesystem;

namespace warrend {
namespace {

using testing::pass;

class Accepted final : public Connection {
 public:
  Accepted(ConnectionLoop& loop, int fd) : Connection(loop, fd) {}
  void read() override {}
  void write() override {}
};

class SocketListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sl-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A path of exactly `length` bytes inside the test folder.
  std::string pathOfLength(size_t length) const {
    std::string path = (dir_ / "s").string();
    path.append(length - path.size(), 'x');
    return path;
  }

  std::shared_ptr<SocketListener> listen(const std::string& path, mode_t mode = 0666) {
    return SocketListener::create(loop_, path, mode, [this](ConnectionLoop& loop, int fd) {
      auto connection = std::make_shared<Accepted>(loop, fd);
      accepted_.push_back(connection);
      return connection;
    });
  }

  static platform::UniqueFd connectTo(const std::string& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
  }

  fs::path dir_;
  ConnectionLoop loop_;
  std::vector<std::shared_ptr<Connection>> accepted_;
};

TEST_F(SocketListenerTest, AcceptsClientsAsResumedParticipants) {
  const std::string path = (dir_ / "service.sock").string();
  auto listener = listen(path);
  listener->resume();
  auto client = connectTo(path);
  ASSERT_TRUE(client);
  platform::LogCapture log;
  pass(loop_);
  ASSERT_EQ(accepted_.size(), 1u);
  EXPECT_TRUE(log.contains("Accepted new connection"));
  EXPECT_EQ(loop_.allConnections().size(), 2u);
  EXPECT_FALSE(listener->wantWrite());
}

TEST_F(SocketListenerTest, ModeIsExactWhateverTheUmaskAndALeftOverFileIsReplaced) {
  const std::string path = (dir_ / "service.sock").string();
  std::ofstream(path) << "left over";
  const mode_t previous = ::umask(0077);
  auto listener = listen(path, 0666);
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(SocketListenerTest, ClosingOrDestroyingRemovesTheSocketFile) {
  const std::string path = (dir_ / "a.sock").string();
  auto listener = listen(path);
  listener->close();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(listener->socketPath(), "");

  const std::string other = (dir_ / "b.sock").string();
  listen(other).reset();
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(SocketListenerTest, PathOf103BytesIsAccepted) {
  const std::string path = pathOfLength(103);
  auto listener = listen(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(connectTo(path));
}

TEST_F(SocketListenerTest, PathOf104BytesEndsTheProcess) {
  // The child runs the binary afresh (a forked one would lack the threads that earlier
  // tests left behind, and could wait for them forever). Its folder is named after its
  // own pid and it never runs TearDown, so it removes the folder itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = pathOfLength(104);
  EXPECT_DEATH(
      {
        fs::remove_all(dir_);
        listen(path);
      },
      "sockCreateUnixSocket: path '/[^']{103}' too long\\.");
}

TEST_F(SocketListenerTest, BindFailureEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = (dir_ / "missing" / "service.sock").string();
  EXPECT_DEATH(
      {
        fs::remove_all(dir_);
        listen(path);
      },
      "sockCreateUnixSocket: bind\\(\\) failed\\. \\[/.*/missing/service\\.sock, 2\\]");
}

}  // namespace
}  // namespace warrend
