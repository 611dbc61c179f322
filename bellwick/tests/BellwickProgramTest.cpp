// The service as the system starts it: the real program, its log lines echoed on a
// standard error that someone else reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/Errno.h"
#include "platform/runtime/EscapedText.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/testing/ListeningSocket.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace bellwick {
namespace {

// How long a refused peer waits for the service to close its connection.
constexpr int kCloseLimitMilliseconds = 10'000;

// The program, started with its standard error on a pipe whose read end the test holds,
// and with SIGPIPE at its default action, as a freshly started service has it.
class BellwickProgram {
 public:
  BellwickProgram() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    errors_ = platform::UniqueFd(ends[0]);
    const platform::UniqueFd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(BELLWICK_PATH), nullptr};
    if (::posix_spawn(&pid_, BELLWICK_PATH, &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  ~BellwickProgram() { stop(); }
  BellwickProgram(const BellwickProgram&) = delete;
  BellwickProgram& operator=(const BellwickProgram&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Nobody reads standard error any more.
  void closeErrors() { errors_.reset(); }
  // Everything it wrote on standard error; once it is stopped.
  std::string errors() const {
    auto bytes = platform::readAll(errors_.get(), 1 << 20);
    return bytes ? bytes.take() : "<unreadable: " + bytes.error().description + ">";
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd errors_;
};

// Connects to the service and waits for it to close the connection, as it does for a
// peer it refuses; false when the service cannot be reached or keeps the connection.
bool refusedConnection(const std::string& socket) {
  const auto connection = platform::connectLocalSocket(socket, platform::SocketType::stream);
  if (!connection) return false;
  pollfd closed{connection.value().get(), POLLIN, 0};
  if (::poll(&closed, 1, kCloseLimitMilliseconds) != 1) return false;
  char byte = 0;
  const auto count = platform::readSome(connection.value().get(), &byte, 1);
  return count && count.value() == 0;
}

std::size_t linesWith(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

// This test's process is not the main application, so every connection of it is refused.
class BellwickProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bellwick_.running());
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return platform::testing::socketListening(socket_); }));
  }

  platform::testing::TemporaryDirectory home_;
  platform::testing::ScopedEnvironment homeVariable_{"HOME", home_.path()};
  platform::testing::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", home_.path()};
  const std::string socket_ = home_.path() + "/vyrtulnet-xpc/Bellwick";
  BellwickProgram bellwick_;
};

TEST_F(BellwickProgramTest, GoesOnServingWhenNobodyReadsItsStandardError) {
  bellwick_.closeErrors();
  // Each refusal is logged, and the log is echoed where nobody reads any more.
  EXPECT_TRUE(refusedConnection(socket_));
  EXPECT_TRUE(refusedConnection(socket_));
  EXPECT_TRUE(bellwick_.running());
}

TEST_F(BellwickProgramTest, APeerRefusedAgainAndAgainGivesFewLogLines) {
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(refusedConnection(socket_)) << "connection " << i;
  EXPECT_TRUE(bellwick_.running());
  bellwick_.stop();
  const std::string errors = bellwick_.errors();
  // The first refusal as it is, the others counted in one line at most.
  EXPECT_GE(linesWith(errors, "efused"), 1u) << errors;
  EXPECT_LE(linesWith(errors, "efused"), 2u) << errors;
}

// A peer names its program itself, by where it runs it from: a path holding a line end and
// terminal escapes is still one refusal line, escaped, and starts no line of its own.
TEST_F(BellwickProgramTest, APeersProgramPathIsEscapedInItsRefusalLine) {
  const std::string program = home_.path() + "/peer\n\x1b[2Kbellwick: forged\x1b]0;title\x07";
  std::filesystem::copy_file(XPC_TEST_PEER, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto peer = platform::ProcessRunner().run(program, {"call", "Bellwick", "hello"},
                                                  std::chrono::seconds(20));
  ASSERT_TRUE(peer.succeeded()) << peer.output;
  EXPECT_TRUE(bellwick_.running());
  bellwick_.stop();
  const std::string errors = bellwick_.errors();
  EXPECT_EQ(linesWith(errors, "running '" + platform::escapedText(program) + "'"), 1u) << errors;
  EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
}

}  // namespace
}  // namespace bellwick
