// The agent's channel (socket client, proxy, kill-switch mirror, update channel and
// ticket store) against the real daemon under a temporary root.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/channel/ErrorDescription.h"
#include "quillet/channel/KillSwitch.h"
#include "quillet/channel/Service.h"
#include "quillet/channel/ServiceSocket.h"
#include "quillet/channel/ShaSignature.h"
#include "quillet/channel/TicketPersistingService.h"
#include "quillet/channel/Updater.h"
#include "quillet/channel/testing/AgentLogRecorder.h"
#include "quillet/channel/testing/ErrorPrinting.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "tests/e2e/DaemonProcess.h"
#include "warrend/KeychainSecret.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::OptionalError;
using platform::testing::waitUntil;
using quillet::Service;
using quillet::ServiceProxyProtocol;

// Upper bound for every wait in this file. `await`, `waitUntil` and the future waits give up after
// 20 seconds of real time instead of hanging the run.
constexpr auto kLimit = std::chrono::seconds(20);
// Path inside the temporary root where SetUp writes a stub kill-switch script. It handles
// activate, deactivate and active by creating, removing or testing the marker file "block" in the
// root.
constexpr const char* kKillSwitchScript =
    "/Library/Application Support/VyrTulnet/hub/modules/040_killswitch.sh";
// Path inside the root where SetUp writes a stub log tool. The stub echoes "log" followed by its
// arguments, which is why every log export in these tests returns that text.
constexpr const char* kLogTool = "/usr/bin/log";

// Starts an operation with a completion that hands over `Result`, and waits for it.
template <typename Result, typename Start>
Result await(Start start) {
  // The promise is held through a shared_ptr, and the completion captures a copy of it. If `await`
  // has already returned on timeout, a late completion still sets a live promise.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  start([promise](Result result) { promise->set_value(std::move(result)); });
  // On timeout the test records a failure and returns a default-constructed Result. A missing
  // completion then fails this expectation instead of blocking the whole run.
  if (future.wait_for(kLimit) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return Result{};
  }
  return future.get();
}

// Adapts a command whose completion carries only an OptionalError to `await`. The returned
// std::nullopt means the command succeeded.
OptionalError awaitCommand(
    const std::function<void(ServiceProxyProtocol::CommandCompletion)>& start) {
  return await<OptionalError>(
      [&](auto done) { start([done](const OptionalError& error) { done(error); }); });
}

// Builds the whole error the channel reports for a daemon-side failure with this text, so
// expectations compare domain, code and text together.
platform::Error serviceFailure(const std::string& text) {
  return quillet::HalcyraErrorDomain::make(quillet::HalcyraErrorDomain::kServiceFailure, text);
}

class ServiceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.openToOtherUsers();
    // Each stub script starts by assigning ROOT, so the marker files it creates or waits for are
    // inside this test's temporary root.
    const std::string root = "ROOT='" + root_.path().string() + "'\n";
    // The block is in force while its marker file exists.
    root_.writeScript(kKillSwitchScript, root + R"(case "$1" in
  activate) touch "$ROOT/block" ;;
  deactivate) rm -f "$ROOT/block" ;;
  active) [ -e "$ROOT/block" ]; exit $? ;;
esac
exit 0)");
    // "show hold NAME" marks its start with the file "started-NAME" in the root and
    // waits until the test creates the file NAME there (or the root is gone).
    root_.writeScript(kLogTool, root + R"(if [ "$2" = hold ]; then
  touch "$ROOT/started-$3"
  while [ ! -e "$ROOT/$3" ] && [ -d "$ROOT" ]; do sleep 0.01; done
fi
echo "log $*")");
    root_.writeFile("/etc/pf.conf", "rules\n");
    // This test program stands for the installed agent.
    root_.installThisProgramAsAgent();
  }

  // Disconnects only when a test created a service. The UpwardenTest-style fixtures without one
  // skip this step.
  void TearDown() override {
    // Stop the connection before the daemon and the root go away.
    if (service_) service_->proxy()->disconnect();
  }

  void startDaemon() {
    // The DaemonProcess is kept in daemon_ so that stopDaemon can kill it, and so that member
    // destruction ends it after service_.
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
  }
  // SIGKILL ends the daemon with no orderly shutdown, so its connections drop abruptly. Waiting
  // for the exit before reset makes the loss certain before the test checks how the agent reacts.
  void stopDaemon() {
    ::kill(daemon_->pid(), SIGKILL);
    daemon_->waitForExit();
    daemon_.reset();
  }

  // The agent's service, connected to the daemon.
  void connect() {
    // Service::create starts connecting on its own, with reconnection timers on the virtual clock.
    // The test first waits for the successful-ping log line and then for the proxy to report
    // connected.
    service_ = Service::create(clock_);
    ASSERT_TRUE(log_.waitFor("info Service ping succeeded"));
    ASSERT_TRUE(waitUntil([&] { return service_->proxy()->connected(); }, kLimit));
  }

  // The connection is gone and its reconnection is due in 5 s.
  bool waitForLoss() {
    // A loss counts only when the proxy is disconnected and exactly one timer is pending on the
    // virtual clock. That timer is the reconnection the tests fire with `clock_->advance(5s)`.
    return waitUntil([&] { return !service_->proxy()->connected() && clock_->pendingCount() == 1; },
                     kLimit);
  }

  // The log stub's hold loop waits for a file with exactly this name in the root. Writing it lets
  // that held export finish, and the content written is irrelevant.
  void release(const std::string& name) const { std::ofstream(root_.path() / name) << "go"; }

  using LogResult = std::pair<std::optional<std::string>, OptionalError>;
  // Starts a log export; the future receives its outcome.
  std::future<LogResult> startLog(const std::vector<std::string>& parameters) {
    // Uses the same shared-promise pattern as `await`, but hands back the future. Several exports
    // can then be in flight at once and be collected in any order.
    auto promise = std::make_shared<std::promise<LogResult>>();
    service_->log(parameters, [promise](const auto& log, const auto& error) {
      promise->set_value({log, error});
    });
    return promise->get_future();
  }

  // Members are destroyed in reverse order. service_ and then daemon_ go before the clock and the
  // root they use, and the log recorder outlives them all.
  quillet::testing::AgentLogRecorder log_;
  TemporaryRoot root_;
  // Reconnection timers are scheduled on this clock and fire only when a test advances it.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::unique_ptr<DaemonProcess> daemon_;
  std::shared_ptr<Service> service_;
};

TEST_F(ServiceChannelTest, EveryTypedCallRoundTrips) {
  startDaemon();
  connect();

  // Each setter is followed by its query, so a passing check shows the daemon stored the value
  // rather than only acknowledging it.
  EXPECT_EQ(awaitCommand([&](auto done) { service_->setBetaChannel(true, done); }), std::nullopt);
  using Beta = std::pair<bool, OptionalError>;
  auto beta = await<Beta>([&](auto done) {
    service_->betaChannelWithCompletionHandler([done](bool b, const auto& e) { done({b, e}); });
  });
  EXPECT_EQ(beta, Beta(true, std::nullopt));

  // The three flags are enabled, active and allow, in the order that
  // `killSwitchWithCompletionHandler` reports them back.
  EXPECT_EQ(awaitCommand([&](auto done) { service_->setKillSwitch(true, true, false, done); }),
            std::nullopt);
  using State = std::tuple<bool, bool, bool, OptionalError>;
  const auto queryState = [&] {
    return await<State>([&](auto done) {
      service_->killSwitchWithCompletionHandler(
          [done](bool enabled, bool active, bool allow, const auto& error) {
            done({enabled, active, allow, error});
          });
    });
  };
  EXPECT_EQ(queryState(), State(true, true, false, std::nullopt));
  EXPECT_EQ(
      awaitCommand([&](auto done) { service_->updateKillSwitchAnchorWithCompletionHandler(done); }),
      std::nullopt);
  EXPECT_EQ(awaitCommand([&](auto done) {
              service_->updateKillSwitchRemoteServicesWithCompletionHandler(done);
            }),
            std::nullopt);
  // Turns the switch off and allows local networks. The refused activation that follows must leave
  // active false, as the next query shows.
  EXPECT_EQ(awaitCommand([&](auto done) { service_->setKillSwitch(false, false, true, done); }),
            std::nullopt);
  // The daemon refuses to block while switched off, and says so.
  EXPECT_EQ(awaitCommand([&](auto done) { service_->setKillSwitchActive(true, done); }),
            serviceFailure("Kill switch state could not be changed"));
  EXPECT_EQ(queryState(), State(false, false, true, std::nullopt));

  EXPECT_EQ(awaitCommand([&](auto done) { service_->setVpnName("vpn-e2e", done); }), std::nullopt);
  using Name = std::pair<std::optional<std::string>, OptionalError>;
  EXPECT_EQ(await<Name>([&](auto done) {
              service_->vpnNameWithCompletionHandler([done](const auto& name, const auto& error) {
                done({name, error});
              });
            }),
            Name("vpn-e2e", std::nullopt));

  // The stub log tool prints its arguments, so the exported text is "log show --last 1m" plus a
  // newline.
  auto exported = startLog({"show", "--last", "1m"});
  ASSERT_EQ(exported.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(exported.get(), LogResult("log show --last 1m\n", std::nullopt));

  // A client identity proven with the shared secret, then the service that uses it.
  const std::string label = "vpn-e2e";
  // A PKCS#12 client identity labelled like the VPN name and protected by the password "pass",
  // which is passed again with the credentials.
  const std::string pkcs12 =
      platform::keychain::testing::TestIdentity::pkcs12("client", label, "pass");
  const auto keychain = warrend::KeychainSecret::create();
  ASSERT_TRUE(keychain);
  const std::string secret = keychain->getData(warrend::KeychainSecret::kSecretItem).value_or("");
  // The proof is the SHA-256 of the PKCS#12 bytes followed by the daemon's shared secret from the
  // keychain. Appending "0" makes a different string, which the daemon rejects with the hash
  // error.
  const std::string proof = *quillet::ShaSignature::sha256(pkcs12 + secret);
  EXPECT_EQ(awaitCommand([&](auto done) {
              service_->setCredentialsWithVpnName(label, pkcs12, "pass", proof + "0", done);
            }),
            serviceFailure("SHA256 hash is invalid."));
  EXPECT_EQ(awaitCommand([&](auto done) {
              service_->setCredentialsWithVpnName(label, pkcs12, "pass", proof, done);
            }),
            std::nullopt);
  EXPECT_EQ(awaitCommand([&](auto done) {
              service_->insertProfileWithVpnName(label, "gw.example.net", label, "xauth",
                                                 "Quellmoor", done);
            }),
            std::nullopt);
  using Profile = std::tuple<std::optional<std::string>, std::optional<std::string>, OptionalError>;
  const auto queryProfile = [&] {
    return await<Profile>([&](auto done) {
      service_->profileWithUserDefinedName(
          "Quellmoor", [done](const auto& name, const auto& address, const auto& error) {
            done({name, address, error});
          });
    });
  };
  // The profile query returns the name the profile was inserted with and the gateway address.
  EXPECT_EQ(queryProfile(), Profile(label, "gw.example.net", std::nullopt));
  EXPECT_EQ(awaitCommand([&](auto done) {
              service_->removeProfileWithUserDefinedName("Quellmoor", label, true, done);
            }),
            std::nullopt);
  // No service any more: the daemon's empty profile is a reply without its data.
  EXPECT_EQ(queryProfile(), Profile(std::nullopt, std::nullopt,
                                    quillet::HalcyraErrorDomain::make(
                                        quillet::HalcyraErrorDomain::kProfileReplyWithoutData)));
  EXPECT_EQ(awaitCommand([&](auto done) { service_->removeCredentialsWithVpnName(label, done); }),
            std::nullopt);
  EXPECT_EQ(awaitCommand([&](auto done) { service_->replaceSecret(done); }), std::nullopt);
  // After replaceSecret succeeds, this test's keychain object still reads back the same value it
  // read before the call.
  EXPECT_EQ(keychain->getData(warrend::KeychainSecret::kSecretItem), secret);
}

TEST_F(ServiceChannelTest, TheTicketStoreRoundTripsThroughTheDaemon) {
  startDaemon();
  connect();
  // The ticket store goes through the connected service, so every load, save and remove is a round
  // trip to the daemon.
  quillet::TicketPersistingService store(service_);
  using Loaded = std::tuple<quillet::TicketPersisting::Tickets,
                            quillet::TicketPersisting::AccountPointer, OptionalError>;
  const auto load = [&] {
    return await<Loaded>([&](auto done) {
      store.loadKoTickets([done](const auto& tickets, const auto& account, const auto& error) {
        done({tickets, account, error});
      });
    });
  };

  // A fresh daemon has no tickets. The load reports an empty map and a null account with no error,
  // so an empty store is not a failure.
  auto [tickets, account, error] = load();
  EXPECT_TRUE(tickets.empty());
  EXPECT_EQ(account, nullptr);
  EXPECT_EQ(error, std::nullopt);

  const quillet::TicketPersisting::Tickets saved = {{"login", "t-1"}, {"refresh", "t-2"}};
  const auto signedIn = std::make_shared<platform::accountcore::KoAccount>(
      "6f1c-uuid", true, "pat", "pat@example.net", true, "en_US", 3,
      platform::accountcore::AccountBrand::Vyr);
  // Saving stores the tickets and the signed-in account together. The next load returns both, and
  // the account is rebuilt well enough to read back its primary e-mail address.
  EXPECT_EQ(awaitCommand([&](auto done) { store.saveKoTickets(saved, signedIn, done); }),
            std::nullopt);
  std::tie(tickets, account, error) = load();
  EXPECT_EQ(tickets, saved);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->primaryEmail(), "pat@example.net");
  EXPECT_EQ(error, std::nullopt);

  // Removal clears tickets and account alike, bringing the load back to the same empty, error-free
  // result as a fresh daemon.
  EXPECT_EQ(awaitCommand([&](auto done) { store.removeKoTickets(done); }), std::nullopt);
  std::tie(tickets, account, error) = load();
  EXPECT_TRUE(tickets.empty());
  EXPECT_EQ(account, nullptr);
  EXPECT_EQ(error, std::nullopt);
}

TEST_F(ServiceChannelTest, RepliesThatArriveOutOfOrderReachTheirCallers) {
  startDaemon();
  connect();
  // Both exports block inside the log stub until their names are released, so two requests are
  // outstanding on the one connection.
  auto first = startLog({"show", "hold", "first"});
  auto second = startLog({"show", "hold", "second"});
  // A ping still completes while both exports are held, so the outstanding requests do not stall
  // the channel.
  EXPECT_EQ(awaitCommand([&](auto done) { service_->proxy()->ping(done); }), std::nullopt);

  // Releasing "second" first makes its reply arrive before the earlier request's reply. The
  // channel must still route it to the second caller only.
  release("second");
  ASSERT_EQ(second.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(second.get(), LogResult("log show hold second\n", std::nullopt));
  // A wait of zero only checks readiness, confirming that the first export is still pending after
  // the second one finished.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  release("first");
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(first.get(), LogResult("log show hold first\n", std::nullopt));
}

TEST_F(ServiceChannelTest, ADaemonStoppedMidRequestFailsWhatIsOutstanding) {
  startDaemon();
  connect();
  // This export is never released before the daemon dies, so it is outstanding when the connection
  // ends.
  auto held = startLog({"show", "hold", "never"});
  // A request made while the ended connection is failing its tasks reaches a dead
  // socket.
  auto afterEnd = std::make_shared<std::promise<OptionalError>>();
  auto heldWithFollowUp = std::make_shared<std::promise<LogResult>>();
  // This completion sends a ping from inside itself. It runs while the ended connection fails its
  // outstanding tasks, so that ping meets a socket that is already dead.
  service_->log({"show", "hold", "never-2"}, [this, afterEnd, heldWithFollowUp](const auto& log,
                                                                                const auto& error) {
    service_->proxy()->ping([afterEnd](const OptionalError& e) { afterEnd->set_value(e); });
    heldWithFollowUp->set_value({log, error});
  });
  // Both requests have reached the daemon.
  ASSERT_TRUE(waitUntil(
      [&] {
        // The stub creates "started-NAME" on entry, so both markers prove that both exports
        // reached the daemon before it is killed.
        return fs::exists(root_.path() / "started-never") &&
               fs::exists(root_.path() / "started-never-2");
      },
      kLimit));

  stopDaemon();
  // Every request outstanding at the moment of the loss fails with the same closed-socket error
  // and no log text.
  const LogResult closed(std::nullopt, serviceFailure("Service socket closed"));
  ASSERT_EQ(held.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(held.get(), closed);
  EXPECT_EQ(heldWithFollowUp->get_future().get(), closed);
  EXPECT_EQ(afterEnd->get_future().get(), serviceFailure("Service disconnected"));
  EXPECT_TRUE(log_.contains("log Cannot sent request 1 to service, disconnected"));

  // Later requests open a new connection, which the daemon no longer accepts.
  ASSERT_TRUE(waitForLoss());
  // The socket that failed the follow-up ping may still be closing; a request that reaches
  // it fails as disconnected, and the next one opens the new connection.
  OptionalError refused;
  // Retries pings until one fails with something other than "Service disconnected". Such a result
  // comes from a fresh connect, which the dead daemon's socket refuses, giving ECONNREFUSED's
  // description.
  ASSERT_TRUE(waitUntil(
      [&] {
        refused = awaitCommand([&](auto done) { service_->proxy()->ping(done); });
        return refused != serviceFailure("Service disconnected");
      },
      kLimit));
  EXPECT_EQ(refused, serviceFailure(platform::Error::posix(ECONNREFUSED).fullDescription()));
  // The stub loops would also end once the root is removed, but releasing them here ends them now.
  release("never");  // lets the orphaned log tools end
  release("never-2");
}

TEST_F(ServiceChannelTest, WithoutTheDaemonItRetriesEveryFiveSecondsAndReconnectsOnceItRuns) {
  // No daemon is started, so the socket path does not exist, and every connect fails with ENOENT
  // until startDaemon.
  service_ = Service::create(clock_);
  const std::string missing = platform::Error::posix(ENOENT).fullDescription();
  // The first ping fails at the connect, or, when the worker's connect failed before the
  // ping reached the socket, as sent to a socket that has already ended.
  const std::string pingFailed = "log Service ping failed: ";
  // Which of the two messages appears depends on whether the ping reached the socket before the
  // worker's connect failed.
  ASSERT_TRUE(waitUntil(
      [&] {
        return log_.contains(pingFailed + missing) ||
               log_.contains(pingFailed + quillet::ServiceSocket::kDisconnectedReason);
      },
      kLimit));
  const std::string connectFailed =
      "log Service worker: " + (root_ / DaemonProcess::kSocket).string() +
      " connect() failed. No such file or directory [2]";
  // Each advance of 5 s fires the single pending reconnection. It fails again while the socket is
  // missing, and then a new reconnection is pending.
  ASSERT_TRUE(waitForLoss());
  clock_->advance(5s);
  ASSERT_TRUE(log_.waitFor(connectFailed, 2));
  ASSERT_TRUE(waitForLoss());

  startDaemon();
  // With the daemon now listening, the next fired reconnection succeeds without the test creating
  // a new service.
  clock_->advance(5s);
  ASSERT_TRUE(waitUntil([&] { return service_->proxy()->connected(); }, kLimit));

  // A daemon that restarts is found again after the next 5 s.
  stopDaemon();
  ASSERT_TRUE(waitForLoss());
  startDaemon();
  clock_->advance(5s);
  ASSERT_TRUE(waitUntil([&] { return service_->proxy()->connected(); }, kLimit));
  EXPECT_EQ(awaitCommand([&](auto done) { service_->proxy()->ping(done); }), std::nullopt);
}

TEST_F(ServiceChannelTest, TheKillSwitchMirrorShowsChangesAtOnceAndRollsBackFailures) {
  startDaemon();
  connect();
  // A driven queue runs its work only when the test drains it, so the mirror's updates happen at
  // known points.
  const auto mainQueue = platform::DispatchQueue::createDriven("main");
  auto killSwitch = quillet::KillSwitch::create(service_, mainQueue);
  auto logger = std::make_shared<platform::RecordingLogger>();
  platform::Logger::setGlobal(logger);
  // Runs the mirror's queued start-up work, after which it picks up the daemon's current state.
  mainQueue->drain();
  ASSERT_TRUE(waitUntil([&] { return killSwitch->allowAccessToLocalNetworks(); }, kLimit))
      << "the daemon's default allows local networks";

  auto done = std::make_shared<std::promise<OptionalError>>();
  // The mirror applies the requested values at once. It shows enabled and active before the daemon
  // has answered.
  killSwitch->setWithEnabled(true, true, false,
                             [done](const OptionalError& error) { done->set_value(error); });
  // Shown before the daemon has answered.
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());
  EXPECT_EQ(done->get_future().get(), std::nullopt);
  EXPECT_FALSE(killSwitch->allowAccessToLocalNetworks());
  // The block marker shows that the daemon ran the stub with activate.
  EXPECT_TRUE(fs::exists(root_.path() / "block"));

  stopDaemon();
  ASSERT_TRUE(waitForLoss());
  done = std::make_shared<std::promise<OptionalError>>();
  // With the daemon gone, this change fails, and the mirror must return to the values it showed
  // before the call.
  killSwitch->setWithEnabled(false, false, true,
                             [done](const OptionalError& error) { done->set_value(error); });
  const OptionalError error = done->get_future().get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 9013);
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());
  EXPECT_FALSE(killSwitch->allowAccessToLocalNetworks());
  // Detaches the recorder before its lines are read, so later log calls no longer reach it.
  platform::Logger::setGlobal(nullptr);
  // Whether the channel first meets the refused connection or its own loss depends on
  // timing; either way one line names the change and the error the caller got.
  std::vector<platform::RecordingLogger::Line> failures;
  // Exactly one line names the requested flags and the description of the error the caller
  // received, whichever failure path ran first.
  for (const auto& line : logger->lines()) {
    if (line.message.starts_with("Failed to set Kill Switch")) failures.push_back(line);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, platform::LogLevel::Error);
  EXPECT_EQ(failures[0].message, "Failed to set Kill Switch [false, false, true, " +
                                     quillet::errorDescription(*error) + "]");
}

TEST_F(ServiceChannelTest, TheUpdateChannelIsReadAndSwitchedThroughTheDaemon) {
  startDaemon();
  connect();
  auto logger = std::make_shared<platform::RecordingLogger>();
  auto updater = quillet::Updater::create(service_, logger);
  std::vector<std::pair<bool, bool>> changes;
  std::mutex mutex;
  // The observer records each change as a pair of the new and the previous value. The mutex guards
  // the shared vector between the callbacks and the final check.
  auto observation = updater->betaChannel().observe([&](bool now, bool before) {
    std::lock_guard lock(mutex);
    changes.emplace_back(now, before);
  });
  // Switching through the updater sets the daemon's value and its own observable value.
  EXPECT_EQ(awaitCommand([&](auto done) { updater->setBetaChannelWithEnabled(true, done); }),
            std::nullopt);
  EXPECT_TRUE(updater->betaChannel().value());

  // A second agent reads what the first one chose.
  auto other = quillet::Updater::create(service_, logger);
  using Beta = std::pair<bool, OptionalError>;
  EXPECT_EQ(await<Beta>([&](auto finish) {
              other->betaChannel([finish](bool b, const auto& e) { finish({b, e}); });
            }),
            Beta(true, std::nullopt));
  EXPECT_TRUE(other->betaChannel().value());
  std::lock_guard lock(mutex);
  // The first updater's observer saw exactly one change, from false to true.
  EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

}  // namespace
}  // namespace e2e
