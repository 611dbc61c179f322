/*
 * Tests a connection engine whose timed steps run on a virtual clock, against services A and B put
 * in force through preferences. Each test picks a behaviour (outcome, delays, refusing stops),
 * either in this process with setBehaviour or through the control file, and then starts and stops
 * connections. After each step it checks three things: the status store, the files in the racoon
 * run folder, and in one test the lines a forked peer process prints. Timed steps happen only when
 * the test advances the clock, so every status is checked at a known moment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using namespace std::chrono_literals;
using Outcome = ConnectionEngine::Outcome;

// The peer executable's path; execv does not search PATH, so this must be a usable path.
constexpr const char* kPeer = CONNECTION_STATUS_PEER;

// Applies services given as identifier and server address.
void applyServices(const std::vector<std::pair<std::string, std::string>>& services) {
  // Keyed by service identifier; emplace keeps the first entry when an identifier repeats.
  PropertyValue::Dictionary all;
  for (const auto& [id, address] : services) {
    all.emplace(id, PropertyValue::Dictionary{
                        {"UserDefinedName", "VPN " + id},
                        {"IPSec", PropertyValue::Dictionary{{"RemoteAddress", address}}}});
  }
  auto preferences = Preferences::create("test");
  preferences->setValue("NetworkServices", std::move(all));
  // commit and apply return an error when they fail, so false means success; a failed ASSERT here
  // returns only from this helper, not from the test.
  ASSERT_FALSE(preferences->commit());
  ASSERT_FALSE(preferences->apply());
}

// A process watching one service; what it prints read line by line through a pipe.
class WatchingPeer {
 public:
  // If pipe2 fails, pid_ stays -1 and output_ stays empty, so nextLine reads nothing and returns
  // an empty line.
  WatchingPeer(const std::string& serviceId, int count) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    std::string countText = std::to_string(count);
    std::string id = serviceId;
    // Built before fork, so the child only calls dup2, execv and _exit; the two strings live in
    // this frame until the constructor returns.
    char* argv[] = {const_cast<char*>(kPeer), id.data(), countText.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      // dup2 gives the new stdout no close-on-exec flag, so it survives execv while both pipe ends
      // close; 100 and 127 mark which call failed.
      if (::dup2(output[1], STDOUT_FILENO) == -1) ::_exit(100);
      ::execv(kPeer, argv);
      ::_exit(127);
    }
    ::close(output[1]);
    // The parent keeps only the read end; with the write end closed just above, a read returns 0
    // once the child ends.
    output_.reset(output[0]);
  }
  // Reaps the child so it does not linger as a zombie; this blocks until the peer ends, at worst
  // after its own give-up wait.
  ~WatchingPeer() {
    if (pid_ > 0) exitStatus();
  }

  // The next line the peer prints; empty once it ended.
  std::string nextLine() {
    // Reads one byte at a time, so nothing past the newline is consumed and the next call starts
    // on the next line.
    std::string line;
    for (;;) {
      char next = 0;
      const auto read = readSome(output_.get(), &next, 1);
      if (!read || read.value() == 0 || next == '\n') return line;
      line += next;
    }
  }

  // Waits at most once: pid_ becomes -1, so a later call, including the destructor's, does not
  // wait again. A child ended by a signal gives -1.
  int exitStatus() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
};

// Uses the error_code overload, so a run folder that does not exist gives an empty set instead of
// throwing.
std::set<std::string> racoonEntries() {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           paths::resolve(ConnectionEngine::kRacoonRunFolder), error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// root_ is declared first, so it is constructed before the clock and engine and destroyed after
// them.
class ConnectionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { applyServices({{"A", "198.51.100.7"}, {"B", "203.0.113.9"}}); }

  testing::TemporaryRoot root_;
  const std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  const std::shared_ptr<ConnectionEngine> engine_ = ConnectionEngine::create(clock_);
};

TEST_F(ConnectionEngineTest, EachOutcomeIsSeenStepByStepByAWatcherInAnotherProcess) {
  enum Action { kStart, kStop, kWait };
  struct Step {
    Action action;
    // The status once the step is done; a watcher sees each change.
    std::int32_t status;
  };
  struct Case {
    Outcome outcome;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {Outcome::kConnect,
       {{kStart, kConnectionConnecting},
        {kWait, kConnectionConnected},
        {kStart, kConnectionConnected},
        {kStop, kConnectionDisconnecting},
        {kStop, kConnectionDisconnecting},
        {kWait, kConnectionDisconnected}}},
      {Outcome::kFail, {{kStart, kConnectionConnecting}, {kWait, kConnectionDisconnected}}},
      {Outcome::kHang,
       {{kStart, kConnectionConnecting},
        {kWait, kConnectionConnecting},
        {kStop, kConnectionDisconnecting},
        {kWait, kConnectionDisconnected}}},
      {Outcome::kDrop,
       {{kStart, kConnectionConnecting},
        {kWait, kConnectionConnected},
        {kWait, kConnectionDisconnected}}},
      // A start while disconnecting turns back at once.
      {Outcome::kConnect,
       {{kStart, kConnectionConnecting},
        {kStop, kConnectionDisconnecting},
        {kStart, kConnectionConnecting},
        {kWait, kConnectionConnected}}},
  };
  for (const auto& [outcome, steps] : cases) {
    SCOPED_TRACE(static_cast<int>(outcome));
    // With a 2 s connect and a 7 s drop, each 6 s wait covers one step. In the kDrop case the
    // connect comes at 2 s and the drop at 9 s, so one wait ends Connected and the next, at 12 s,
    // ends Disconnected.
    engine_->setBehaviour(ConnectionEngine::Behaviour{
        .outcome = outcome, .connectDelay = 2s, .dropDelay = 7s, .disconnectDelay = 1s});
    // Changes counted from Disconnected tell the peer how many lines to expect. In the first case
    // the statuses Connecting, Connected, Connected, Disconnecting, Disconnecting, Disconnected
    // give 4.
    int changes = 0;
    std::int32_t last = kConnectionDisconnected;
    for (const Step& step : steps) {
      if (step.status != last) ++changes;
      last = step.status;
    }
    // Started before any step, so the peer watches from Disconnected; "ready" means it is
    // watching.
    WatchingPeer peer("A", changes);
    ASSERT_EQ(peer.nextLine(), "ready");

    last = kConnectionDisconnected;
    for (const Step& step : steps) {
      if (step.action == kStart) {
        EXPECT_FALSE(engine_->start("A"));
      } else if (step.action == kStop) {
        EXPECT_FALSE(engine_->stop("A"));
      } else {
        // Long enough for any one pending step, never for two.
        clock_->advance(6s);
      }
      ASSERT_EQ(ConnectionStatusStore::read("A"), step.status);
      if (step.status != last) {
        // The peer prints each status as its number, so line and status match only if no change
        // was missed or repeated.
        ASSERT_EQ(peer.nextLine(), std::to_string(step.status));
      }
      last = step.status;
    }
    // Exit 0 means the peer had its expected number of changes before its own deadline.
    EXPECT_EQ(peer.exitStatus(), 0);
    // The clock must hold no pending steps, for example no drop left behind after a stop.
    EXPECT_EQ(clock_->pendingCount(), 0u) << "nothing left to happen";
    // Only a connection still up at the end keeps a racoon entry.
    EXPECT_EQ(racoonEntries().size(), last == kConnectionConnected ? 1u : 0u);
  }
}

TEST_F(ConnectionEngineTest, KeepsOneRacoonEntryPerConnectedService) {
  engine_->setBehaviour(ConnectionEngine::Behaviour{});
  using Entries = std::set<std::string>;
  EXPECT_EQ(racoonEntries(), Entries{});
  engine_->start("A");
  // The entry appears only once the connect delay has passed.
  EXPECT_EQ(racoonEntries(), Entries{}) << "connecting";
  clock_->advance(ConnectionEngine::Behaviour::kDefaultConnectDelay);
  // Each entry is named after the service's server address with ".conf".
  EXPECT_EQ(racoonEntries(), Entries{"198.51.100.7.conf"});
  engine_->start("B");
  clock_->advance(ConnectionEngine::Behaviour::kDefaultConnectDelay);
  EXPECT_EQ(racoonEntries(), (Entries{"198.51.100.7.conf", "203.0.113.9.conf"}));
  engine_->stop("A");
  // The entry goes as soon as the stop is asked, before the disconnect delay has passed.
  EXPECT_EQ(racoonEntries(), Entries{"203.0.113.9.conf"});

  // A service removed while connected leaves its entry until the next connection, which
  // must not be hidden by it; files the engine did not write stay.
  std::ofstream(paths::resolve(ConnectionEngine::kRacoonRunFolder) + "/notes") << "kept";
  applyServices({{"A", "198.51.100.7"}});
  EXPECT_EQ(ConnectionStatusStore::read("B"), kConnectionInvalid);
  // The engine returns an error because B is no longer in force.
  EXPECT_TRUE(engine_->stop("B")) << "no such service";
  clock_->advance(1min);
  engine_->start("A");
  clock_->advance(ConnectionEngine::Behaviour::kDefaultConnectDelay);
  // B's leftover entry is gone once A connects again, while the file the test wrote stays.
  EXPECT_EQ(racoonEntries(), (Entries{"198.51.100.7.conf", "notes"}));
}

TEST_F(ConnectionEngineTest, AStartNeedsAServiceInForce) {
  const OptionalError error = engine_->start("C");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, ConnectionEngine::kErrorDomain);
  EXPECT_EQ(error->code, ConnectionEngine::kNoServiceCode);
  // C was never in force, so the failed start writes no status for it.
  EXPECT_EQ(ConnectionStatusStore::read("C"), kConnectionInvalid);
}

// Told through the control file, as the installed product's engine is.
TEST_F(ConnectionEngineTest, ARefusedStopFailsAtOnceAndLeavesTheServiceAsItWas) {
  // No setBehaviour call here, so the engine takes its behaviour from this file. The connect comes
  // at 2 s and the drop 10 s later, at 12 s.
  ASSERT_FALSE(ConnectionEngine::writeControlFile(
      {.outcome = Outcome::kDrop, .connectDelay = 2s, .dropDelay = 10s, .refuseStop = true}));
  const auto expectRefused = [&] {
    const OptionalError error = engine_->stop("A");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, ConnectionEngine::kErrorDomain);
    EXPECT_EQ(error->code, ConnectionEngine::kStopRefusedCode);
  };
  ASSERT_FALSE(engine_->start("A"));
  expectRefused();
  // A refused stop leaves the connect in progress.
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionConnecting);
  clock_->advance(2s);
  ASSERT_EQ(ConnectionStatusStore::read("A"), kConnectionConnected) << "the connect went on";
  expectRefused();
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionConnected);
  EXPECT_EQ(racoonEntries(), std::set<std::string>{"198.51.100.7.conf"});
  // The drop still comes when it was due, and a service that is down has nothing to refuse.
  clock_->advance(9s);
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionConnected);
  clock_->advance(1s);
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionDisconnected);
  // A service that is down succeeds at stopping even while refuseStop is set.
  EXPECT_FALSE(engine_->stop("A"));

  // Without the entry the stop goes as usual, decided when it is asked.
  ASSERT_FALSE(engine_->start("A"));
  clock_->advance(2s);
  // Written after the start, so the stop follows the file as it reads at the moment the stop is
  // asked.
  ASSERT_FALSE(ConnectionEngine::writeControlFile({.outcome = Outcome::kDrop, .dropDelay = 10s}));
  EXPECT_FALSE(engine_->stop("A"));
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionDisconnecting);
  clock_->advance(ConnectionEngine::Behaviour::kDefaultDisconnectDelay);
  EXPECT_EQ(ConnectionStatusStore::read("A"), kConnectionDisconnected);
  // Stopping cancelled the drop that was due 10 s after the connect.
  EXPECT_EQ(clock_->pendingCount(), 0u) << "the stop took the drop with it";
}

TEST_F(ConnectionEngineTest, BehaviourFromThisProcessElseTheControlFileElseDefaults) {
  // With no control file and no in-process behaviour, every field takes its default.
  EXPECT_EQ(engine_->behaviour().outcome, Outcome::kConnect);
  EXPECT_EQ(engine_->behaviour().connectDelay, ConnectionEngine::Behaviour::kDefaultConnectDelay);
  EXPECT_FALSE(engine_->behaviour().refuseStop);

  ASSERT_FALSE(ConnectionEngine::writeControlFile(
      {.outcome = Outcome::kDrop, .connectDelay = 1500ms, .dropDelay = 3s, .refuseStop = true}));
  const auto fromFile = engine_->behaviour();
  EXPECT_EQ(fromFile.outcome, Outcome::kDrop);
  EXPECT_EQ(fromFile.connectDelay, 1500ms);
  EXPECT_EQ(fromFile.dropDelay, 3s);
  EXPECT_TRUE(fromFile.refuseStop);

  engine_->setBehaviour(ConnectionEngine::Behaviour{.outcome = Outcome::kHang});
  EXPECT_EQ(engine_->behaviour().outcome, Outcome::kHang);
  // Clearing the in-process behaviour falls back to the control file written above.
  engine_->setBehaviour(std::nullopt);
  EXPECT_EQ(engine_->behaviour().outcome, Outcome::kDrop);

  // Unusable entries keep their defaults.
  std::ofstream(paths::resolve(ConnectionEngine::kControlFile)) << R"(<plist version="1.0"><dict>
      <key>Outcome</key><string>explode</string>
      <key>ConnectDelay</key><real>-1</real>
      <key>DropDelay</key><string>2</string>
      <key>DisconnectDelay</key><integer>2</integer>
      <key>RefuseStop</key><string>true</string>
      </dict></plist>)";
  // Each key with a wrong type or value keeps its default on its own. DisconnectDelay, given as an
  // integer, is still taken as 2 s.
  const auto damaged = engine_->behaviour();
  EXPECT_EQ(damaged.outcome, Outcome::kConnect);
  EXPECT_EQ(damaged.connectDelay, ConnectionEngine::Behaviour::kDefaultConnectDelay);
  EXPECT_EQ(damaged.dropDelay, ConnectionEngine::Behaviour::kDefaultDropDelay);
  EXPECT_EQ(damaged.disconnectDelay, 2s);
  EXPECT_FALSE(damaged.refuseStop);

  // A FIFO in the control file's place would block the reader until a writer came.
  const std::string control = paths::resolve(ConnectionEngine::kControlFile);
  std::filesystem::remove(control);
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  // Reading gives nothing and does not block, and behaviour() then falls back to the defaults.
  EXPECT_FALSE(ConnectionEngine::readControlFile());
  EXPECT_EQ(engine_->behaviour().outcome, Outcome::kConnect);
}

}  // namespace
}  // namespace platform::netconfig
