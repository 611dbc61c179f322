/*
 * These tests drive an UpdateListener over a real local socket inside a temporary root. Each test
 * builds the listener through listener(), connects UpdatePeer clients and calls serveNext() once
 * per connection. They then check the words the recording script was called with and the captured
 * log lines. serveNext() returns nullopt while serving goes on and 1 when the peer belongs to
 * another user. SetUp must create the update folder, owner-writable only, before listener()
 * creates the socket in it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/runtime/Paths.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/SocketPathRoom.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "upwarden/UpdateListener.h"
#include "upwarden/testing/RecordingScript.h"
#include "upwarden/testing/UpdatePeer.h"

namespace upwarden {
namespace {

using platform::testing::TemporaryRoot;
using testing::RecordingScript;
using testing::UpdatePeer;
using Lines = std::vector<std::string>;

// A uid other than the test's own; it is only used when the test runs as root and can connect as
// another user.
constexpr uid_t kStranger = 65534;

class UpdateListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SocketPathRoom::require(socketPath_, UpdateSocket::kPathLimit);
    const std::string folder = root_.resolve("/Library/Application Support/VyrTulnet/run/update");
    std::filesystem::create_directories(folder);
    // Whatever the umask of the test run: only the owner may write.
    ::chmod(folder.c_str(), 0755);
    std::filesystem::create_directories(
        root_.resolve("/Library/Application Support/VyrTulnet/hub"));
  }

  // A listener on this user's socket that runs a recording script ending with
  // `scriptStatus`, or no script at all.
  UpdateListener& listener(
      std::optional<int> scriptStatus = 0,
      std::chrono::milliseconds lineTimeLimit = UpdateListener::kLineTimeLimit) {
    // The script path is resolved under the temporary root; with no scriptStatus no
    // RecordingScript is placed there, so the listener points at a path that holds nothing.
    const std::string scriptPath = platform::paths::resolve(UserInitScript::kPath);
    if (scriptStatus) script_.emplace(scriptPath, *scriptStatus);
    auto socket = UpdateSocket::create(socketPath_);
    EXPECT_TRUE(socket);
    listener_.emplace(std::move(socket), UserInitScript(scriptPath), lineTimeLimit);
    return *listener_;
  }

  // Sends `bytes` on a connection of its own, closes it and has the listener serve it.
  std::optional<int> serve(const std::string& bytes) {
    // The peer closes right after sending, so the listener sees the end of the stream; that is how
    // bytes without a final line end are reported as closed before a line end.
    UpdatePeer peer(socketPath_);
    EXPECT_TRUE(peer.connected());
    peer.send(bytes);
    peer.close();
    return listener_->serveNext();
  }

  // Declared before socketPath_, so the root exists when socketPath_ is initialised from
  // pathForUser(), which resolves under it (see UpdateSocketTest).
  TemporaryRoot root_;
  const std::string socketPath_ = UpdateSocket::pathForUser(::getuid());
  std::optional<RecordingScript> script_;
  // Declared after script_, so the listener is destroyed before the script it runs.
  std::optional<UpdateListener> listener_;
  platform::LogCapture log_;
};

TEST_F(UpdateListenerTest, EachLineRunsTheScriptWithItsWords) {
  listener();
  // Both "\n" and "\r" end a line, tabs and runs of spaces split words, and shell characters
  // arrive as plain words: "$(id);`id` > x" becomes three words.
  for (const char* line : {"a b\n", "a b\r", "\n", "one\ttwo  three\n", "$(id);`id` > x\n"}) {
    EXPECT_EQ(serve(line), std::nullopt) << line;
  }
  // Each word is shown in brackets; the bare "\n" gives a call with no words, shown as "".
  EXPECT_EQ(script_->calls(),
            (Lines{"[a][b]", "[a][b]", "", "[one][two][three]", "[$(id);`id`][>][x]"}));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(std::filesystem::exists(socketPath_));
}

// Together the cases show that the last byte before the peer closes must be the line end. A
// newline or carriage return earlier in the bytes counts as a control character, and "a b\r\n"
// fails because "\r" is part of the line.
TEST_F(UpdateListenerTest, LinesThatAreIncompleteOrHoldControlCharactersRunNothing) {
  listener();
  const struct {
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"", "recv(): connection closed before a line end."},
      {"abc", "recv(): connection closed before a line end."},
      {"x\ny", "recv(): connection closed before a line end."},
      {std::string(128, 'a'), "recv(): no line end in 128 bytes."},
      {std::string(200, 'a') + "\n", "recv(): no line end in 128 bytes."},
      {"x\ny\n", "launch_script: line holds a control character, not run."},
      {"a b\r\n", "launch_script: line holds a control character, not run."},
  };
  for (const auto& [bytes, logged] : cases) {
    log_.clear();
    EXPECT_EQ(serve(bytes), std::nullopt);
    EXPECT_EQ(log_.lines(), Lines{logged}) << ::testing::PrintToString(bytes);
  }
  // No case reached the script, yet the next test line shows the listener still serves.
  EXPECT_TRUE(script_->calls().empty());

  EXPECT_EQ(serve("next\n"), std::nullopt);
  EXPECT_EQ(script_->calls(), Lines{"[next]"});
}

// The script's exit status 3 is logged as [3]; once the script file is removed, system() reports
// -1. Both calls still return nullopt.
TEST_F(UpdateListenerTest, ScriptThatFailsOrIsMissingIsLoggedAndServingGoesOn) {
  listener(3);
  EXPECT_EQ(serve("a\n"), std::nullopt);
  EXPECT_EQ(script_->calls(), Lines{"[a]"});
  std::filesystem::remove(script_->path());
  EXPECT_EQ(serve("b\n"), std::nullopt);
  EXPECT_EQ(log_.lines(),
            (Lines{"launch_script: system() failed. [3]", "launch_script: system() failed. [-1]"}));
}

TEST_F(UpdateListenerTest, APeerWithoutAWholeLineInTimeIsDroppedAndTheNextPeerIsServed) {
  using namespace std::chrono_literals;
  // Short, so the test waits it out for real; the agent's own limit is far longer.
  auto& agent = listener(0, 100ms);
  // A byte every 20 ms: the limit holds for the whole line, not for each receive.
  const auto dripping = [](const UpdatePeer& peer, const std::stop_token& stop) {
    while (!stop.stop_requested() && peer.send("a")) std::this_thread::sleep_for(20ms);
  };
  const struct {
    const char* name;
    std::string sent;
    bool drips;
  } cases[] = {
      {"silent", "", false}, {"part of a line", "half a li", false}, {"dripping", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The slow peer connects first, so the first serveNext() serves it while the later peer waits
    // in the queue.
    const UpdatePeer slow(socketPath_);
    ASSERT_TRUE(slow.send(c.sent));
    std::jthread drip;
    if (c.drips) drip = std::jthread([&](std::stop_token stop) { dripping(slow, stop); });
    UpdatePeer later(socketPath_);
    ASSERT_TRUE(later.send("next\n"));
    later.close();

    // The 100 ms limit runs out on the slow peer in all three cases, even for the dripping one
    // that sends a byte every 20 ms.
    EXPECT_EQ(agent.serveNext(), std::nullopt);
    EXPECT_EQ(log_.lines(), Lines{"recv(): no line end within 100 ms."});
    EXPECT_TRUE(slow.waitUntilClosed());
    // Resetting the jthread requests stop and joins it, so no drip outlives this case.
    drip = {};
    EXPECT_EQ(agent.serveNext(), std::nullopt);
  }
  // One "[next]" per case, served after each slow peer was dropped.
  EXPECT_EQ(script_->calls(), (Lines{"[next]", "[next]", "[next]"}));
}

TEST_F(UpdateListenerTest, PeerOfAnotherUserEndsTheAgentWithoutRunningTheScript) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  auto& agent = listener();
  ASSERT_TRUE(UpdatePeer::sendAsUser(kStranger, socketPath_, "a b\n"));
  // 1 ends the agent, and the socket file is removed as it ends.
  EXPECT_EQ(agent.serveNext(), 1);
  EXPECT_EQ(log_.lines(), Lines{"Bad user."});
  EXPECT_TRUE(script_->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(socketPath_));
}

}  // namespace
}  // namespace upwarden
