#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/notification/SecureUserNotification.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/xpc/Listener.h"
#include "quillet/testing/FakeHelperAppDelegate.h"
#include "quillet/testing/FakeHelperAppProtocol.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/xpc/AgentXpcListener.h"

extern char** environ;

namespace quillet {
namespace {

// A program running the main-application stand-in, whose output is read line by line.
class DoubleProcess {
 public:
  DoubleProcess(const std::string& executable, const std::string& service,
                std::vector<std::string> extraArguments = {}) {
    int out[2];
    int in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> arguments{executable, "--service", service};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    output_ = out[0];
    input_ = in[1];
  }
  ~DoubleProcess() {
    ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(output_);
  }

  // True when the program exited by itself with status 0 within `limit`.
  bool exitedCleanlyWithin(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void writeLine(const std::string& line) { write(line + "\n"); }
  // In one write, as the bytes stand.
  void write(const std::string& text) {
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads until a line starting with `prefix` came, for at most ten seconds.
  bool waitForLine(const std::string& prefix) { return lineStartingWith(prefix).has_value(); }
  // The first line to come that starts with `prefix`, within ten seconds.
  std::optional<std::string> lineStartingWith(const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char chunk[512];
      ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  int input_ = -1;
  std::string buffer_;
};

// Installs a copy of the stand-in as the application bundle at `bundle`.
void installDouble(const std::string& bundle) {
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  ASSERT_FALSE(platform::PropertyList::writeFile(
      bundle + "/Contents/Info.plist",
      platform::PropertyValue(platform::PropertyValue::Dictionary{
          {"CFBundleExecutable", "VYR! Tulnet"}, {"CFBundleIdentifier", "com.trunex.vyrtulnet"}}),
      platform::PropertyList::Format::Xml, 0644));
  std::filesystem::copy_file(MAIN_APP_DOUBLE, bundle + "/Contents/MacOS/VYR! Tulnet");
  ::chmod((bundle + "/Contents/MacOS/VYR! Tulnet").c_str(), 0755);
}

// The agent's listener, serving the double installed in the applications folder of a
// temporary root; the requests it receives are recorded.
class ServedDouble {
 public:
  explicit ServedDouble(const std::string& name)
      : runtimeDir_("XDG_RUNTIME_DIR", runtime_.path()),
        installed(root.resolve("/Applications/VYR! Tulnet.app")),
        service(name + "-" + std::to_string(::getpid())) {
    ::chmod(runtime_.path().c_str(), 0700);
    installDouble(installed);
    auto queue = platform::DispatchQueue::create("xpc");
    auto platformListener = platform::xpc::Listener::create(service, queue);
    // Left without a listener, which each test asserts first.
    if (!platformListener) {
      ADD_FAILURE() << platformListener.error().fullDescription();
      return;
    }
    listener = AgentXpcListener::create(
        {PeerApproval::forBundles(installed, {}), std::make_shared<testing::FakePemmitClient>(),
         queue, platform::DispatchQueue::create("main"), false},
        platformListener.value());
    listener->setAppDelegate(std::make_shared<testing::FakeHelperAppDelegate>());
    listener->setRequests(requests);
    listener->resume();
  }

  std::string executable() const { return installed + "/Contents/MacOS/VYR! Tulnet"; }

  platform::testing::TemporaryRoot root;

 private:
  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment runtimeDir_;

 public:
  const std::string installed;
  const std::string service;
  std::shared_ptr<testing::FakeHelperAppProtocol> requests =
      std::make_shared<testing::FakeHelperAppProtocol>();
  std::shared_ptr<AgentXpcListener> listener;
};

TEST(AgentXpcListenerEndToEndTest, InstalledMainApplicationIsServedAndACopyElsewhereRefused) {
  const ServedDouble served("Quillet-e2e");
  ASSERT_TRUE(served.listener);
  const std::string copy = served.root.resolve("/Users/Shared/VYR! Tulnet.app");
  installDouble(copy);
  const std::string& service = served.service;
  const auto& listener = served.listener;
  const auto& requests = served.requests;

  DoubleProcess mainApp(served.executable(), service);
  ASSERT_TRUE(mainApp.waitForLine("connected"));
  ASSERT_TRUE(
      platform::testing::waitUntil([&] { return listener->mainAppInForegroundModeConnected(); }));
  listener->notify([](HelperAppNotification& app) { app.transitionConnected(); });
  EXPECT_TRUE(mainApp.waitForLine("callback transitionConnected"));

  // A request named on its input reaches the agent, and its answer to in-product
  // content reaches the caller's handler.
  mainApp.writeLine("connectWithReason: 130");
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return requests->recorder.count("connectWithReason:") == 1; }));
  std::atomic<std::int64_t> closedWith{0};
  listener->notifyYpm("https://content", false, false,
                      [&](bool close, std::int64_t code, const platform::OptionalError&) {
                        if (close) closedWith = code;
                      });
  ASSERT_TRUE(mainApp.waitForLine("callback ypm"));
  mainApp.writeLine("answer-ypm true 204");
  EXPECT_TRUE(mainApp.waitForLine("answered ypm"));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return closedWith == 204; }));

  DoubleProcess stranger(copy + "/Contents/MacOS/VYR! Tulnet", service);
  EXPECT_TRUE(stranger.waitForLine("ended"));
}

// Lines that reach the double together, as when a file is piped into it, are each handled
// without waiting for more input; a line whose start came with them waits for its end.
TEST(AgentXpcListenerEndToEndTest, DoubleHandlesEveryLineThatArrivesTogether) {
  const ServedDouble served("Quillet-lines");
  ASSERT_TRUE(served.listener);
  const auto connects = [&] { return served.requests->recorder.count("connectWithReason:"); };

  DoubleProcess mainApp(served.executable(), served.service);
  ASSERT_TRUE(mainApp.waitForLine("connected"));
  mainApp.write("echo one\necho two\nconnectWithReason: 130\n");
  EXPECT_TRUE(mainApp.waitForLine("one"));
  EXPECT_TRUE(mainApp.waitForLine("two"));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return connects() == 1; }));

  // Once the request is in, the double has read the start of the next line with it.
  mainApp.write("connectWithReason: 131\necho thr");
  ASSERT_TRUE(platform::testing::waitUntil([&] { return connects() == 2; }));
  mainApp.write("ee\n");
  EXPECT_EQ(mainApp.lineStartingWith("thr"), "three");
}

// The agent starts a background-mode instance for one delivery; the instance is gone once
// it has served it, as the real one is, instead of staying until the agent quits.
TEST(AgentXpcListenerEndToEndTest, BackgroundInstanceEndsOnceItServedItsDelivery) {
  const ServedDouble served("Quillet-bg");
  ASSERT_TRUE(served.listener);
  const auto& listener = served.listener;

  common::SecureUserNotification notification;
  notification.title = "New network";
  listener->notifyBackgroundMode(
      [notification](HelperAppNotification& app) { app.deliverNotification(notification); });
  DoubleProcess instance(served.executable(), served.service, {"--background"});
  ASSERT_TRUE(instance.waitForLine("(background) notification: New network"));
  EXPECT_TRUE(instance.waitForLine("(background) ended"));
  EXPECT_TRUE(instance.exitedCleanlyWithin(std::chrono::seconds(10)));
  EXPECT_TRUE(
      platform::testing::waitUntil([&] { return !listener->mainAppInBackgroundModeConnected(); }));
}

}  // namespace
}  // namespace quillet
