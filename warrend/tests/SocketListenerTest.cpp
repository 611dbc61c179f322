#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "warrend/SocketListener.h"
#include "warrend/tests/LoopTestSupport.h"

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

  std::shared_ptr<SocketListener> listen(
      const std::string& path, mode_t mode = 0666,
      std::size_t maxConnectionsPerUser = SocketListener::kMaxConnectionsPerUser) {
    return SocketListener::create(
        loop_, path, mode,
        [this](ConnectionLoop& loop, int fd) {
          auto connection = std::make_shared<Accepted>(loop, fd);
          accepted_.push_back(connection);
          return connection;
        },
        clock_, maxConnectionsPerUser);
  }

  static platform::UniqueFd connectTo(const std::string& path) {
    auto fd = platform::connectLocalSocket(path, platform::SocketType::stream);
    return fd ? fd.take() : platform::UniqueFd();
  }

  fs::path dir_;
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  ConnectionLoop loop_;
  std::vector<std::shared_ptr<Connection>> accepted_;
};

// Connects to a socket from a child process that runs as a user other than the
// superuser (nobody when the tests run as root), one connection per call, and keeps
// every connection open until it is destroyed.
class OtherUserClient {
 public:
  explicit OtherUserClient(const std::string& path) {
    int commands[2];
    int answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      constexpr uid_t kNobody = 65534;
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(1);
      char command;
      while (::read(commands[0], &command, 1) == 1) {
        auto connected = platform::connectLocalSocket(path, platform::SocketType::stream);
        const char answer = connected ? 'k' : 'f';
        // Left open until the child ends.
        if (connected) connected.value().release();
        if (::write(answers[1], &answer, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_.reset(commands[1]);
    answers_.reset(answers[0]);
  }
  ~OtherUserClient() {
    commands_.reset();
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }

  // True once the child's connect() returned: the connection waits to be accepted.
  bool connect() {
    const char command = 'c';
    char answer = 0;
    return ::write(commands_.get(), &command, 1) == 1 && ::read(answers_.get(), &answer, 1) == 1 &&
           answer == 'k';
  }

 private:
  pid_t child_ = -1;
  platform::UniqueFd commands_;
  platform::UniqueFd answers_;
};

// Lowers the process's descriptor limit to the lowest free number, so the next
// descriptor cannot be had; restores the limit when destroyed.
class DescriptorShortage {
 public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::dup(STDIN_FILENO);
    ::close(lowestFree);
    const rlimit lowered{static_cast<rlim_t>(lowestFree), saved_.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorShortage() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

 private:
  rlimit saved_{};
};

bool controlPipeHasAByte(const ConnectionLoop& loop) {
  pollfd entry{loop.controlPipeReadFd(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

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

TEST_F(SocketListenerTest, UserOtherThanTheSuperuserIsHeldToItsConnectionLimit) {
  const std::string path = (dir_ / "service.sock").string();
  auto listener = listen(path, 0666, 2);
  listener->resume();
  OtherUserClient other(path);
  platform::LogCapture log;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(other.connect());
    pass(loop_);
  }
  EXPECT_EQ(accepted_.size(), 2u);
  EXPECT_EQ(countContaining(log.lines(), "Accepted new connection"), 2u);
  EXPECT_EQ(countContaining(log.lines(), "holds 2 connections, refusing more"), 1u)
      << "one line for a run of refusals";

  if (::geteuid() == 0) {
    auto own = connectTo(path);
    pass(loop_);
    EXPECT_EQ(accepted_.size(), 3u) << "the superuser is not held to the limit";
  }

  // A connection that closed frees its place.
  const std::size_t before = accepted_.size();
  accepted_.front()->close();
  pass(loop_);
  ASSERT_TRUE(other.connect());
  pass(loop_);
  EXPECT_EQ(accepted_.size(), before + 1);
}

TEST_F(SocketListenerTest, OutOfDescriptorsPausesAcceptingForAWhileOnTheClock) {
  const std::string path = (dir_ / "service.sock").string();
  auto listener = listen(path);
  listener->resume();
  // A pass and a timer on the clock once before the limit: the sanitizer's first check
  // of each kind of call opens a pipe, which the limit would refuse.
  pass(loop_);
  platform::Clock& clock = *clock_;
  clock.cancel(clock.scheduleAfter(SocketListener::kDescriptorShortagePause, [] {}));
  auto client = connectTo(path);
  ASSERT_TRUE(client);
  platform::LogCapture log;
  {
    const DescriptorShortage shortage;
    pass(loop_);
    EXPECT_FALSE(listener->wantRead());
    // The pending client keeps the socket readable; a listener that is still polled
    // would try again in every pass.
    pass(loop_);
    pass(loop_);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SocketListener::read: accept() failed [24]"});
  EXPECT_TRUE(accepted_.empty());

  EXPECT_FALSE(controlPipeHasAByte(loop_));
  clock_->advance(SocketListener::kDescriptorShortagePause);
  EXPECT_TRUE(listener->wantRead());
  EXPECT_TRUE(controlPipeHasAByte(loop_)) << "the loop is woken to poll the listener again";
  loop_.runPass();
  EXPECT_EQ(accepted_.size(), 1u);
}

}  // namespace
}  // namespace warrend
