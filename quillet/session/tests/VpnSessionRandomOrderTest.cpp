// The session manager over the real connection and the real IP-change scheduler, against a
// service that does what a real one can, in whatever order a seeded random source draws:
// each start and stop it is asked for is answered before, between or after its two status
// changes, or refused; a start may fall back by itself, a stop may never be answered or
// never take the VPN down (also while everything settles), the service may start by
// itself or drop the VPN, and its status may change before the agent has heard the last
// one. Around it: lookups answered late or failing, the captive-portal probe and the
// authorization check failing for a while, the user's requests, the product's own
// (auto-connect, the drop's reconnect, the deferred connect, the scheduled IP change, the
// rules' stops and re-announce, another instance's disconnect, the profile's removal) and
// the user switching the kill switch. Refusals come with the request or later; the agent
// hears its own disconnect notification back, at once or late; another instance's stop
// may outlast the notification's 15 s. After each sequence the clock runs until everything
// has settled, and the oracle checks where the VPN ended, at which server, what listeners
// last heard, the kill switch, and that every request was answered once within its own
// bound.
//
// The seeds run in shards, one test each, so that they run side by side. A failing seed
// prints its sequence. VYR_SESSION_ORDER_SEED replays one seed alone (its journal then
// holds the log lines); VYR_SESSION_ORDER_SEEDS tries that many seeds, from
// VYR_SESSION_ORDER_FIRST_SEED (1 when unset). Either runs in shard 0, and the other
// shards skip.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Logger.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/core/Observable.h"
#include "quillet/session/IpChangeScheduler.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/session/VpnSessionManager.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeConnectionReports.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeEventsCounter.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeWiFiTracker.h"

namespace {

using namespace std::chrono_literals;
using platform::Clock;
using quillet::HalcyraErrorDomain;
using quillet::HLCLocation;
using quillet::HLCLocationList;
using quillet::HLCLocationReference;
using quillet::HLCOptimalLocationsList;
using quillet::Observable;
using quillet::VpnSessionManagerProtocol;
using quillet::session::IpChangeScheduler;
using quillet::session::VpnConnection;
using quillet::session::VpnSessionManager;

constexpr std::int64_t kDisconnected = 2;
constexpr std::int64_t kConnecting = 3;
constexpr std::int64_t kConnected = 4;
constexpr std::int64_t kDisconnecting = 6;

constexpr const char* kForeignServer = "foreign.example.net";
constexpr const char* kOptimalServer = "optimal.example.net";

// The bounds a request is answered within: the design's own, and the test's on what it
// stands in for.
// Every lookup (reachability, locations, the service's server, the portal probe) is
// answered within this much: the test's stand-in for their own time-outs.
constexpr Clock::Duration kLookupBound = 10s;
// A stop of ours goes on for a minute before it is given up: long enough for a slow
// service, short enough that nothing waits for ever. The test keeps its own figure, so a
// change of the connection's shows.
constexpr Clock::Duration kStopBound = 60s;
// A disconnect is answered by the VPN going down or at the disconnect timer, once the
// location it reports with is looked up.
constexpr Clock::Duration kDisconnectBound = VpnConnection::kDisconnectTimeout + kLookupBound;
// A connect waits at most for one stop, its lookups and the reachability check, then for
// its start under the connect timer (a retry included) and the failure's portal check.
// A start nothing of ours asked for that comes up before the connect asked its own sends
// the connect back to its beginning once, after stopping that start.
constexpr Clock::Duration kConnectRun =
    kStopBound + 4 * kLookupBound + VpnConnection::kConnectTimeout;
constexpr Clock::Duration kConnectBound = 2 * kConnectRun;
// The scheduled IP change's period, and how late its change may come.
constexpr std::int64_t kIpChangePeriodSeconds = 60;
constexpr Clock::Duration kIpChangeLateness = 5s;

std::shared_ptr<const HLCLocation> place(const std::string& key) {
  return HLCLocation::create(key + ".example.net", key);
}

// What the sequence did, for the report of a failing seed.
class Journal {
 public:
  explicit Journal(std::shared_ptr<platform::VirtualClock> clock) : clock_(std::move(clock)) {}
  void add(const std::string& line) {
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch())
            .count();
    text_ << "  " << at / 1000 << "." << (at % 1000) / 100 << "s " << line << "\n";
  }
  std::string text() const { return text_.str(); }

 private:
  std::shared_ptr<platform::VirtualClock> clock_;
  std::ostringstream text_;
};

// The session classes' own log lines, written into the journal of a replayed seed; the
// test watches the connection's for the one event nothing else shows.
class JournalLogger final : public platform::Logger, public quillet::AgentLogTarget {
 public:
  explicit JournalLogger(Journal& journal) : journal_(journal) {}
  platform::LogLevel level() const override { return platform::LogLevel::Verbose; }
  void write(platform::LogLevel, std::string_view, std::string_view, int,
             std::string_view message) override {
    add(std::string(message));
  }
  void log(const std::string& text) override {
    if (onAgentLine) onAgentLine(text);
    add(text);
  }
  void logInfo(const std::string& text) override { add(text); }

  bool journaling = false;
  std::function<void(const std::string&)> onAgentLine;

 private:
  void add(const std::string& text) {
    if (journaling) journal_.add("  log: " + text);
  }
  Journal& journal_;
};

// The system's VPN service. Each start and stop it is asked for, and each start it makes
// by itself, is an operation: an answer and two status changes, each played when the test
// draws it (the answer at any point, the status changes in order). Status reports and
// answers reach the agent on the main queue, as the real service's do.
class ScriptedService final : public quillet::VpnManager {
 public:
  struct Operation {
    bool start = false;
    std::string server{};
    // None: nobody waits for an answer (a start of its own, a stop never answered).
    Completion completion{};
    platform::OptionalError refusal{};
    bool answerPlayed = false;
    int statusPlayed = 0;
    // 0 for a refused request and for a stop that never takes the VPN down.
    int statusSteps = 2;
    // A start that falls back from connecting by itself.
    bool failsItself = false;
    // A stop nobody of ours asked for: another instance's, or the profile's removal.
    bool unasked = false;
    // A start of ours whose place a start nothing of ours asked for took while it waited
    // to begin: the agent, which cannot tell the two apart, took that one for this one,
    // so this one stands for a start nothing of ours asked for when it begins.
    bool standsForForeign = false;
    // For a stop: the agent's stop it was asked in.
    int stopEpoch = 0;
    Clock::TimePoint asked;
    // Its status changes wait until then: another instance's slow stop.
    Clock::TimePoint notBefore{};
    // Names it in the journal.
    int number = 0;
    bool hasAnswer() const { return completion && !answerPlayed; }
    bool hasStatus() const { return statusPlayed < statusSteps; }
    bool finished() const { return !hasAnswer() && !hasStatus(); }
  };
  // What the next start or stop asked of the service does.
  struct Twist {
    bool refuse = false;
    // The refusal answers within the request, as the installed engine's does.
    bool atOnce = false;
    bool neverAnswered = false;
    bool neverDown = false;
    bool failsItself = false;
  };

  ScriptedService(std::shared_ptr<platform::DispatchQueue> main, Journal& journal)
      : main_(std::move(main)), journal_(journal) {}

  std::weak_ptr<quillet::VpnManagerDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::weak_ptr<quillet::VpnManagerDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  std::int64_t status() const override { return status_; }
  void connectWithFqdn(const std::string& fqdn, Completion completion) override {
    Operation operation{.start = true,
                        .server = fqdn.empty() ? kOptimalServer : fqdn,
                        .completion = std::move(completion),
                        .asked = main_->clock()->now()};
    const Twist twist = std::exchange(nextStart, Twist{});
    operation.failsItself = twist.failsItself;
    if (twist.refuse) refuse(operation);
    operation.number = ++numbered_;
    journal_.add("service asked to start " + operation.server + describe(twist) + " #" +
                 std::to_string(operation.number));
    if (twist.refuse && twist.atOnce && operation.completion) {
      answerAtOnce(operation);
      return;
    }
    operations.push_back(std::make_shared<Operation>(std::move(operation)));
  }
  void disconnect(Completion completion) override {
    ++stopsAsked;
    Operation operation{.completion = std::move(completion), .asked = main_->clock()->now()};
    operation.stopEpoch = stopEpoch;
    const Twist twist = std::exchange(nextStop, Twist{});
    if (onTwist && (twist.neverAnswered || twist.neverDown)) onTwist(false, twist);
    if (twist.refuse) refuse(operation);
    if (twist.neverAnswered) operation.completion = nullptr;
    if (twist.neverDown) operation.statusSteps = 0;
    operation.number = ++numbered_;
    journal_.add("service asked to stop" + describe(twist) + " #" +
                 std::to_string(operation.number));
    if (twist.refuse && twist.atOnce && operation.completion) {
      answerAtOnce(operation);
      return;
    }
    operations.push_back(std::make_shared<Operation>(std::move(operation)));
  }
  void currentFqdn(AddressCompletion completion) override {
    lookups_.push_back(std::move(completion));
  }
  void gatewayIpAddress(AddressCompletion completion) override {
    main_->async([completion] { completion(std::nullopt, std::nullopt); });
  }
  void installProfile(const std::string&, Completion completion) override {
    main_->async([completion] { completion(std::nullopt); });
  }
  void removeProfile(Completion completion) override {
    main_->async([completion] { completion(std::nullopt); });
  }

  // A start nothing of ours asked for: another agent, the system's own VPN control.
  void startByItself() {
    journal_.add("service starts by itself #" + std::to_string(++numbered_));
    operations.push_back(std::make_shared<Operation>(Operation{.start = true,
                                                               .server = kForeignServer,
                                                               .asked = main_->clock()->now(),
                                                               .number = numbered_}));
  }
  // Another instance's stop, which nobody of ours waits for; it begins no sooner than
  // `delay` from now. Answers its number.
  int stopByItself(Clock::Duration delay) {
    journal_.add("service stopped by another instance #" + std::to_string(++numbered_) +
                 (delay > 0s ? " after " + std::to_string(delay / 1s) + " s" : std::string()));
    const auto now = main_->clock()->now();
    operations.push_back(std::make_shared<Operation>(
        Operation{.unasked = true, .asked = now, .notBefore = now + delay, .number = numbered_}));
    return numbered_;
  }
  // The last stop asked is nobody's request: the profile's removal stops the VPN.
  // Answers its number.
  int markLastStopUnasked() {
    for (auto it = operations.rbegin(); it != operations.rend(); ++it) {
      if (!(*it)->start) {
        (*it)->unasked = true;
        return (*it)->number;
      }
    }
    return 0;
  }

  // The moves that can be played now: (operation, whether it is its answer). A start may
  // take its time before it begins, and so come after stops asked later; a stop acts on
  // what is there when it is asked, before anything asked after it begins.
  std::vector<std::pair<std::size_t, bool>> moves() const {
    std::vector<std::pair<std::size_t, bool>> ready;
    bool stopWaiting = false;
    for (std::size_t index = 0; index < operations.size(); ++index) {
      const Operation& operation = *operations[index];
      const bool begins = operation.statusPlayed == 0;
      // Not yet sent by the other instance: it holds up nothing.
      if (main_->clock()->now() < operation.notBefore) continue;
      // A stop is answered once the service has taken it in: after its first status
      // change, or at once when it changes nothing.
      if (operation.hasAnswer() && (operation.start || !begins || operation.statusSteps == 0)) {
        ready.emplace_back(index, true);
      }
      // A start waits while the service stops: it comes after that stop.
      if (operation.hasStatus() && !(begins && stopWaiting) &&
          !(operation.start && begins && status_ == kDisconnecting)) {
        ready.emplace_back(index, false);
      }
      if (!operation.start && begins && operation.hasStatus()) stopWaiting = true;
    }
    return ready;
  }

  void play(std::pair<std::size_t, bool> move) {
    const auto operation = operations.at(move.first);
    if (move.second) {
      operation->answerPlayed = true;
      if (operation->refusal && onTwist) {
        onTwist(operation->start, Twist{.refuse = true});
      }
      journal_.add(std::string("service answers a ") + (operation->start ? "start" : "stop") +
                   (operation->refusal ? " with an error" : "") + " #" +
                   std::to_string(operation->number));
      main_->async([completion = operation->completion, refusal = operation->refusal] {
        completion(refusal);
      });
    } else {
      const int step = operation->statusPlayed++;
      playing_ = operation->number;
      // A start of a service already starting, or a stop of one already idle or stopping,
      // does nothing: the request is over.
      if (operation->start) {
        if (step == 0 && status_ <= kDisconnected) {
          server_ = operation->server;
          if ((!operation->completion || operation->standsForForeign) && onForeignStart) {
            onForeignStart();
          }
          if (!operation->completion) markStartOfOursWaiting();
          setStatus(kConnecting);
        } else if (step == 0) {
          operation->statusSteps = operation->statusPlayed;
        } else if (step == 1 && status_ == kConnecting) {
          if (operation->failsItself && onTwist) onTwist(true, Twist{.failsItself = true});
          setStatus(operation->failsItself ? kDisconnected : kConnected);
        }
      } else {
        if (step == 0 && status_ >= kConnecting && status_ != kDisconnecting) {
          setStatus(kDisconnecting);
        } else if (step == 0) {
          operation->statusSteps = operation->statusPlayed;
        } else if (step == 1 && status_ >= kConnecting) {
          lastEndUnasked_ = operation->unasked;
          lastEndStopEpoch_ = operation->stopEpoch;
          if (onStopDown) onStopDown(operation->number);
          setStatus(kDisconnected);
        }
      }
    }
    if (operation->finished()) operations.erase(operations.begin() + static_cast<long>(move.first));
  }

  // Plays what can be played now of operation `number`'s status changes.
  void playStatusOf(int number) {
    for (bool played = true; played;) {
      played = false;
      for (const auto& move : moves()) {
        if (!move.second && operations.at(move.first)->number == number) {
          play(move);
          played = true;
          break;
        }
      }
    }
  }

  // The VPN ends without a request: only a VPN that is up and that nobody is stopping.
  bool drop() {
    if (status_ != kConnected) return false;
    for (const auto& operation : operations) {
      if (operation->hasStatus()) return false;
    }
    journal_.add("service drops the VPN");
    lastEndUnasked_ = true;
    lastEndStopEpoch_ = stopEpoch;
    setStatus(kDisconnected);
    return true;
  }

  std::size_t pendingLookups() const { return lookups_.size(); }
  void answerLookups() {
    if (lookups_.empty()) return;
    journal_.add("service answers its server: " + server_);
    for (auto& lookup : std::exchange(lookups_, {})) {
      main_->async([lookup, server = server_] { lookup(server, std::nullopt); });
    }
  }

  // Whether a start of ours has been asked and has not begun: a start that comes up then
  // may be taken for it.
  bool startOfOursWaiting() const { return waitingStartOfOurs() != nullptr; }

  const std::string& server() const { return server_; }
  // Whether the last end of the VPN was nobody's request of ours.
  bool lastEndUnasked() const { return lastEndUnasked_; }
  // Whether the last end came from a stop request of a stop the agent had already ended
  // (given up at its bound, or ended by the refusal of a later request).
  bool lastEndAfterItsStop() const { return lastEndStopEpoch_ < stopEpoch; }
  // Whether a stop request of ours asked in the agent's stop `epoch` is still being
  // carried out.
  bool stopUnderWayIn(int epoch) const {
    return std::any_of(operations.begin(), operations.end(), [epoch](const auto& operation) {
      return !operation->start && !operation->unasked && operation->stopEpoch == epoch &&
             !operation->refusal && !operation->finished();
    });
  }
  // Whether a start began at or after `since`.
  bool startedSince(Clock::TimePoint since) const {
    return std::any_of(starts_.begin(), starts_.end(),
                       [&](Clock::TimePoint at) { return at >= since; });
  }
  // How often the VPN has gone down so far: it tells the ends after a moment from those
  // before it, also within one instant of the clock.
  std::size_t downsSoFar() const { return downs_.size(); }
  // When the VPN first went down after the first `downsBefore` ends, if it did.
  std::optional<Clock::TimePoint> firstDownAfter(std::size_t downsBefore) const {
    if (downs_.size() <= downsBefore) return std::nullopt;
    return downs_[downsBefore];
  }
  // Whether the service went down after the first `downsBefore` ends and before `until`.
  bool wentDownAfter(std::size_t downsBefore, Clock::TimePoint until) const {
    const auto first = firstDownAfter(downsBefore);
    return first && *first < until;
  }

  std::vector<std::shared_ptr<Operation>> operations;
  Twist nextStart;
  Twist nextStop;
  // Told when a start nothing of ours asked for begins.
  std::function<void()> onForeignStart;
  // Told when a stop takes the VPN down, with its number.
  std::function<void(int)> onStopDown;
  // Told when a twist takes effect: a refusal when it is answered, a fall back when it
  // comes, a stop that never ends when it is asked.
  std::function<void(bool start, const Twist&)> onTwist;
  int stopsAsked = 0;
  // How many stops the agent has ended: a stop request belongs to the stop under way
  // when it is asked.
  int stopEpoch = 0;

 private:
  static std::string describe(const Twist& twist) {
    std::string text;
    if (twist.refuse) text += twist.atOnce ? " (refused at once)" : " (refused)";
    if (twist.neverAnswered) text += " (never answered)";
    if (twist.neverDown) text += " (never takes the VPN down)";
    if (twist.failsItself) text += " (falls back by itself)";
    return text;
  }
  Operation* waitingStartOfOurs() const {
    for (const auto& operation : operations) {
      if (operation->start && operation->completion && !operation->standsForForeign &&
          operation->statusPlayed == 0 && (operation->hasStatus() || operation->hasAnswer())) {
        return operation.get();
      }
    }
    return nullptr;
  }
  // A start nothing of ours asked for begins: the agent takes it for the oldest start of
  // ours still to begin.
  void markStartOfOursWaiting() {
    if (Operation* waiting = waitingStartOfOurs()) waiting->standsForForeign = true;
  }
  // A refusal given within the request: the completion runs before the request returns.
  void answerAtOnce(Operation& operation) {
    operation.answerPlayed = true;
    if (onTwist) onTwist(operation.start, Twist{.refuse = true});
    journal_.add(std::string("service refuses the ") + (operation.start ? "start" : "stop") +
                 " at once #" + std::to_string(operation.number));
    operation.completion(operation.refusal);
  }
  void refuse(Operation& operation) {
    operation.refusal = HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer);
    operation.statusSteps = 0;
  }
  void setStatus(std::int64_t status) {
    const std::int64_t old = std::exchange(status_, status);
    if (status <= kDisconnected && old >= kConnecting) downs_.push_back(main_->clock()->now());
    if (status == kConnecting && old <= kDisconnected) starts_.push_back(main_->clock()->now());
    journal_.add("service status " + std::to_string(old) + " -> " + std::to_string(status) +
                 (playing_ ? " #" + std::to_string(playing_) : std::string()));
    playing_ = 0;
    main_->async([delegate = delegate_, status, old] {
      if (const auto target = delegate.lock()) target->vpnManagerStatusChanged(status, old);
    });
  }

  std::shared_ptr<platform::DispatchQueue> main_;
  Journal& journal_;
  std::weak_ptr<quillet::VpnManagerDelegate> delegate_;
  std::int64_t status_ = kDisconnected;
  std::string server_ = "de.example.net";
  std::vector<AddressCompletion> lookups_;
  bool lastEndUnasked_ = false;
  int lastEndStopEpoch_ = 0;
  std::vector<Clock::TimePoint> downs_;
  std::vector<Clock::TimePoint> starts_;
  int numbered_ = 0;
  int playing_ = 0;
};

// The kill switch: answers at once, on the main queue, and keeps what it was asked.
class KillSwitch final : public quillet::KillSwitchProtocol {
 public:
  KillSwitch(std::shared_ptr<platform::DispatchQueue> main, bool enabled)
      : main_(std::move(main)), enabled_(enabled) {}

  bool enabled() const override { return enabled_.value(); }
  Observable<bool>& enabledObservable() override { return enabled_; }
  bool active() const override { return active_.value(); }
  Observable<bool>& activeObservable() override { return active_; }
  bool allowAccessToLocalNetworks() const override { return false; }
  Observable<bool>& allowAccessToLocalNetworksObservable() override { return allowLocal_; }
  void state(StateCompletion completion) override {
    main_->async(
        [this, completion] { completion(enabled_.value(), active_.value(), false, std::nullopt); });
  }
  void setWithEnabled(bool, bool, bool, Completion completion) override {
    main_->async([completion] { completion(std::nullopt); });
  }
  void setWithActive(bool active, Completion completion) override {
    if (onSetActive) onSetActive(active);
    active_.setValue(active);
    main_->async([completion] { completion(std::nullopt); });
  }
  void updateAnchorWithCompletion(Completion completion) override {
    main_->async([completion] { completion(std::nullopt); });
  }
  void updateRemoteServicesWithCompletion(Completion completion) override {
    main_->async([completion] { completion(std::nullopt); });
  }
  // The user switches it in the main application: off lifts the block at once.
  void switchByUser(bool enabled) {
    enabled_.setValue(enabled);
    if (!enabled) active_.setValue(false);
  }

  std::function<void(bool)> onSetActive;

 private:
  std::shared_ptr<platform::DispatchQueue> main_;
  Observable<bool> enabled_;
  Observable<bool> active_{false};
  Observable<bool> allowLocal_{false};
};

// The one sequence of a seed, with what it must have led to.
class OrderRun : public quillet::VpnSessionManagerStateChanged {
 public:
  explicit OrderRun(std::uint32_t seed)
      : random_(seed), extra_(seed * 2654435761U + 1), killSwitchOn_(draw(2) == 0) {
    // The deferred connect follows a stop untold: only the connection's log shows it.
    // So does whether the disconnect timer found the VPN up when it ran out.
    logger_->onAgentLine = [this](const std::string& line) {
      if (line == "Connect with reason 4, postponing till disconnect is complete") {
        productReached(Last::connect, 4);
      }
      if (line == "Disconnection timer expired") timerRanOutUp_.push_back(clock_->now());
    };
    quillet::publishAgentLogTarget(logger_);
  }
  ~OrderRun() override { quillet::publishAgentLogTarget(nullptr); }

  // With the session classes' log lines in the journal.
  void journalLogs() { logger_->journaling = true; }

  void setUp() {
    journal_.add(std::string("kill switch ") + (killSwitchOn_ ? "on" : "off"));
    service_ = std::make_shared<ScriptedService>(main_, journal_);
    killSwitch_ = std::make_shared<KillSwitch>(main_, killSwitchOn_);
    killSwitch_->onSetActive = [this](bool active) { killSwitchSet(active); };
    reachability_->flagsValue = 2;
    reachability_->checkWithTimeoutAnswer.hold();
    portal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
    hlc_->controllerAddressValue = "https://controller.example.net:8443/v4";
    hlc_->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
    hlc_->optimalLocationsWithCriteriaModeAnswer.hold();
    hlc_->authorizationResultWithSessionIdAnswer.answerWith(
        quillet::HLCAuthorizationResult::authorized, 0, std::nullopt);
    ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
    reports_->reportConnectFailedAnswer.answerWith(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
    reports_->connectionLogAnswer.answerWith("");
    defaults_->setObject(platform::PropertyValue(kIpChangePeriodSeconds),
                         IpChangeScheduler::kPeriodKey);
    connection_ = VpnConnection::create(
        {.pemmitClient = std::make_shared<quillet::testing::FakePemmitClient>(),
         .correlationId = std::make_shared<quillet::testing::FakeCorrelationId>("id"),
         .captivePortal = portal_,
         .defaults = defaults_,
         .ipInfo = ipInfo_,
         .killSwitch = killSwitch_,
         .reachability = reachability_,
         .hlcManager = hlc_,
         .vpnManager = service_,
         .reports = reports_,
         .notificationCenter = nullptr,
         .mainQueue = main_});
    manager_ = VpnSessionManager::create(
        {.captivePortal = portal_,
         .defaults = defaults_,
         .delegate =
             std::shared_ptr<quillet::VpnSessionManagerStateChanged>(std::shared_ptr<void>(), this),
         .logger = logger_,
         .hlcManagerv4 = hlc_,
         .vpnConnection = connection_,
         .wifiTracker = std::make_shared<quillet::testing::FakeWiFiTracker>(),
         .eventsCounter = std::make_shared<quillet::testing::FakeEventsCounter>(),
         .mainQueue = main_,
         .captivePortalConnectTimerQueue = timerQueue_});
    scheduler_ = IpChangeScheduler::create(defaults_, manager_, logger_, main_);
    // The connection rules reconnect after a drop with the count from the drop.
    pulseObservation_ = manager_->systemDisconnect().observe([this](bool pulsed, bool) {
      if (!pulsed) return;
      journal_.add("drop pulsed");
      // From the user's disconnect on, refused or not, the VPN's end is that disconnect's;
      // only a start nothing of ours asked for can end otherwise.
      // A VPN that started anew after the disconnect, once its stop was over, and that no
      // stop of ours still under way ended, is not the one the user asked to end.
      const bool startedAnew = service_->startedSince(last_.at) &&
                               (service_->lastEndUnasked() || service_->lastEndAfterItsStop());
      if (last_.what == Last::disconnect && last_.byUser &&
          !drawnSince(Cause::foreignStart, last_.at) && !startedAnew) {
        fail("the end the user asked was taken for a drop");
      } else if (!service_->lastEndUnasked() && !service_->lastEndAfterItsStop()) {
        // A stop given up at its bound, or ended by a refusal, is over: a later end of
        // the VPN is a drop then.
        fail("an end the agent asked for was taken for a drop");
      }
      const std::uint64_t seen = manager_->userRequestsAtSystemDisconnect();
      main_->async([this, seen] { productConnect("reconnect after the drop", 5, seen); });
    });
    stopsObservation_ = connection_->disconnecting().observe([this](bool stopping, bool was) {
      if (!was && stopping) stopBeganAt_ = clock_->now();
      if (!was || stopping) return;
      otherInstanceStop_.reset();
      // A stop that ends while the service still carries out one of its requests was given
      // up: only at its bound. For the agent it never finished, from then on, however
      // late in it that request was asked.
      if (service_->stopUnderWayIn(service_->stopEpoch)) {
        if (clock_->now() - stopBeganAt_ < kStopBound) fail("a stop was given up before its bound");
        note(Cause::stopNeverDown);
      }
      ++service_->stopEpoch;
    });
    // A drop of a VPN that the last request asked to be up is a drop, whatever was asked
    // before that request.
    endsObservation_ = connection_->connected().observe([this](bool up, bool) {
      if (up || !dropExpected_) return;
      dropExpected_ = false;
      if (connection_->disconnectReason() != 4) {
        fail("a drop after the last request asked for a connection was taken for a disconnect");
      }
    });
    connection_->setOnSystemConnect([this] { journal_.add("a start nothing asked for is told"); });
    service_->onStopDown = [this](int number) {
      if (profileRemovalStops_.count(number) > 0) note(Cause::drop);
      if (otherInstanceStops_.count(number) > 0) {
        causes_.push_back(
            Drawn{clock_->now(), Cause::otherInstanceEnd, number, service_->downsSoFar()});
      }
    };
    // What the service does differently counts from the request it met.
    service_->onForeignStart = [this] {
      note(Cause::foreignStart);
      if (service_->startOfOursWaiting()) note(Cause::ambiguousStart);
      // Begun with nothing of ours under way: the system's own, to be told and kept.
      if (!connection_->disconnecting().value() && !connection_->connecting().value() &&
          !requestPending()) {
        reached(Last::foreignStart, std::nullopt, 0, false);
        stopsWhenForeignBegan_ = service_->stopsAsked;
        // A start of ours that stands for it starts at its own server.
        foreignServer_ = service_->server();
      }
    };
    service_->onTwist = [this](bool start, const ScriptedService::Twist& twist) {
      if (twist.refuse) note(start ? Cause::startRefused : Cause::stopRefused);
      if (twist.failsItself) note(Cause::startFailedItself);
      if (twist.neverDown || twist.neverAnswered) note(Cause::stopNeverDown);
    };
    drain();
  }

  // Plays `steps` random actions, leaves the VPN alone for a while, then lets everything
  // settle.
  void play(int steps) {
    for (int step = 0; step < steps; ++step) act();
    leaveAlone();
    settle();
    check();
  }

  std::string report() const { return journal_.text(); }
  const std::vector<std::string>& failures() const { return failures_; }

  // The delegate: what listeners hear.
  void authorizationError(VpnSessionManagerProtocol&, quillet::HLCAuthorizationResult,
                          std::shared_ptr<const HLCLocation>) override {
    hear(Heard::failed, "authorization error");
  }
  void connectFailed(VpnSessionManagerProtocol&, std::int32_t reason, const platform::Error& error,
                     std::shared_ptr<const HLCLocation>) override {
    hear(Heard::failed,
         "connect failed " + std::to_string(reason) + " " + std::to_string(error.code));
    probeFailureToldLast_ = reason == 16;
  }
  void connecting(VpnSessionManagerProtocol&, std::int32_t reason,
                  std::shared_ptr<const HLCLocation>) override {
    hear(Heard::connecting, "connecting " + std::to_string(reason));
    if (reason == 4) productReached(Last::connect, reason);
  }
  void reconnecting(VpnSessionManagerProtocol&, std::int32_t reason,
                    std::shared_ptr<const HLCLocation>) override {
    hear(Heard::connecting, "reconnecting " + std::to_string(reason));
  }
  void connected(VpnSessionManagerProtocol&, std::int32_t reason,
                 std::shared_ptr<const HLCLocation>,
                 std::shared_ptr<const HLCLocationList>) override {
    hear(Heard::connected, "connected " + std::to_string(reason));
    steadySince_ = clock_->now();
    if (last_.what == Last::disconnect && last_.byUser && !stopMayHaveFailedSince(last_.at) &&
        !drawnSince(Cause::foreignStart, last_.at)) {
      fail("\"connected\" heard after the user's disconnect");
    }
  }
  void disconnecting(VpnSessionManagerProtocol&, std::int32_t reason) override {
    hear(Heard::disconnecting, "disconnecting " + std::to_string(reason));
    disconnectingHeard_.push_back(++events_);
    // The connection is asked next, and posts the disconnect notification, which it hears
    // back too.
    ++ownPostsUnheard_;
    if (reason < 128) {
      productDisconnectHeardAt_ = clock_->now();
      productDisconnectHeardEvent_ = events_;
    }
    // A disconnect of the product, not the gap of an IP change, stands where the service
    // does not carry it out.
    if (reason < 128 && reason != IpChangeScheduler::kDisconnectReason) {
      productDisconnectSinceUserConnect_ = clock_->now();
    }
    if (reason == IpChangeScheduler::kDisconnectReason && last_.what == Last::disconnect &&
        last_.byUser && !drawnSince(Cause::foreignStart, last_.at)) {
      fail("the scheduled IP change restarted a VPN the user asked to end");
    }
    if (reason == IpChangeScheduler::kDisconnectReason) {
      scheduledChangeAt_ = clock_->now();
      productReached(Last::connect, reason);
    }
    // The checks after a connect stop a connection that cannot reach anything.
    if (reason == 13 || reason == 16) productReached(Last::disconnect, reason);
  }
  void disconnected(VpnSessionManagerProtocol&, std::optional<std::int32_t> reason,
                    std::shared_ptr<const HLCLocation>) override {
    const bool again = lastHeard_ == Heard::disconnected;
    hear(Heard::disconnected, "disconnected " + std::to_string(reason.value_or(-1)));
    if (again && !reannounced_) fail("\"disconnected\" heard twice in a row");
    reannounced_ = false;
  }

 private:
  enum class Heard { none, connecting, connected, disconnecting, disconnected, failed };
  // What can make a request end elsewhere than it asked; drawn by the test.
  enum class Cause {
    reachabilityFailure,
    startRefused,
    startFailedItself,
    stopRefused,
    stopNeverDown,
    foreignStart,
    productDisconnect,
    portalTrouble,
    drop,
    slowService,
    // A start nothing of ours asked for came up while a start of ours was still to begin:
    // the service cannot tell the two apart.
    ambiguousStart,
    // Another instance's stop took the VPN down: that end, not a time around it, is what
    // stood in the way of a request asked before it.
    otherInstanceEnd,
  };
  // A cause drawn, and when. Another instance's notification and the end its stop made
  // name that stop, so that a connect which followed it can tell them from the rest.
  struct Drawn {
    Clock::TimePoint at;
    Cause cause;
    // The number of the other instance's stop it comes with; 0 for none.
    int otherStop = 0;
    // For the end that stop made: how many ends came before it.
    std::optional<std::size_t> end{};
  };
  enum class Kind { userConnect, userDisconnect, productConnect, productDisconnect };

  // Another instance's stop that the connection watches, with nothing of ours in it yet.
  struct OtherStop {
    Clock::TimePoint asked{};
    int stopsAsked = 0;
    // The service's ends before it began.
    std::size_t downsBefore = 0;
    // The other instance's stop whose notification began it, by number.
    int number = 0;
  };

  struct Request {
    std::string name;
    Kind kind;
    Clock::TimePoint asked;
    Clock::Duration bound;
    // The server its connect must end at, when it names one.
    std::optional<std::string> server;
    int answers = 0;
    std::optional<long> code{};
    bool late = false;
    // Counted by the manager: not a connect of the user while the VPN is up.
    bool counted = true;
    Clock::TimePoint answeredAt{};
    // The service's ends before it was answered.
    std::size_t downsBeforeAnswer = 0;
    // Where its asking and its answer stand among the test's events.
    std::uint64_t askedEvent = 0;
    std::uint64_t answeredEvent = 0;
    // The service's ends before it was asked.
    std::size_t downsBefore = 0;
    // Asked during another instance's stop, which it follows.
    std::optional<OtherStop> followsOtherStop{};
  };

  // What the last request (or event) that reached the VPN asked.
  struct Last {
    enum What { none, connect, disconnect, foreignStart } what = none;
    std::optional<std::size_t> request;
    std::int32_t reason = 0;
    bool byUser = false;
    Clock::TimePoint at{};
  };

  std::uint32_t draw(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  // The draws added since the first seeds were kept come from a source of their own, so
  // that those seeds still play the orders they were kept for until these draws differ.
  std::uint32_t drawExtra(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(extra_);
  }

  // The agent hears back the disconnect notifications it posted.
  void hearOwnPosts(const char* when) {
    if (ownPostsUnheard_ == 0) return;
    journal_.add(std::string("the agent hears its own disconnect notification ") + when);
    for (; ownPostsUnheard_ > 0; --ownPostsUnheard_) {
      connection_->notificationHeard(connection_->disconnectNotification());
    }
  }

  void drain() {
    bool ran = true;
    while (ran) {
      ran = main_->drain() + timerQueue_->drain() > 0;
      if (scheduler_ && scheduler_->queue()->operationCount() > 0) {
        scheduler_->queue()->waitUntilAllOperationsAreFinished();
        ran = true;
      }
    }
  }

  void advance(Clock::Duration delta) {
    // In small steps, so timers fire in the order they are due.
    while (delta > 0s) {
      const auto step = std::min<Clock::Duration>(delta, 500ms);
      clock_->advance(step);
      delta -= step;
      noteSlowOperations();
      drain();
      answerOverdueLookups();
      watchScheduledChange();
      if (portalTroubleUntil_ && clock_->now() >= *portalTroubleUntil_) {
        portalTroubleUntil_.reset();
        portal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
        hlc_->authorizationResultWithSessionIdAnswer.answerWith(
            quillet::HLCAuthorizationResult::authorized, 0, std::nullopt);
      }
    }
  }

  void fail(const std::string& what) {
    journal_.add("FAILED: " + what);
    failures_.push_back(what);
  }

  void hear(Heard heard, const std::string& what) {
    journal_.add("listeners hear " + what);
    lastHeard_ = heard;
    ++toldCount_;
  }

  void note(Cause cause, int otherStop = 0) {
    causes_.push_back(Drawn{clock_->now(), cause, otherStop});
  }
  // Whether `cause` stood in the way of what was asked at `since`: drawn since, or, for a
  // stop the service never finished, asked at most one stop's bound before.
  bool drawnSince(Cause cause, Clock::TimePoint since) const {
    return std::any_of(causes_.begin(), causes_.end(), [&](const Drawn& drawn) {
      return drawn.cause == cause && counts(drawn, since);
    });
  }
  bool anyDrawnSince(Clock::TimePoint since) const {
    return std::any_of(causes_.begin(), causes_.end(),
                       [&](const Drawn& drawn) { return counts(drawn, since); });
  }
  // Whether anything drawn stood in the way of `request`: as anyDrawnSince its ask, but
  // for the other instance's stop it followed where it was answered after that stop's
  // end. It waited for that end; it did not meet it.
  bool anyInTheWayOf(const Request& request) const {
    return std::any_of(causes_.begin(), causes_.end(), [&](const Drawn& drawn) {
      return counts(drawn, request.asked) && !endsFollowedStop(request, drawn);
    });
  }
  // Whether `drawn` is the notification of the other instance's stop that `request`
  // followed, or the end that closed it, and the request was answered after that end.
  static bool endsFollowedStop(const Request& request, const Drawn& drawn) {
    const auto& stop = request.followsOtherStop;
    return stop && drawn.otherStop == stop->number &&
           request.downsBeforeAnswer > stop->downsBefore &&
           (!drawn.end || *drawn.end == stop->downsBefore);
  }
  static bool counts(const Drawn& drawn, Clock::TimePoint since) {
    // A stop the service never finished or refused (it goes on while an earlier request
    // of it is unanswered), or another instance's stop, may still be under way when a
    // later request comes.
    if (drawn.cause == Cause::stopNeverDown || drawn.cause == Cause::stopRefused ||
        drawn.cause == Cause::productDisconnect) {
      return drawn.at + kStopBound >= since;
    }
    return drawn.at >= since;
  }
  // A stop the service refused or never finished leaves the VPN up.
  bool stopMayHaveFailedSince(Clock::TimePoint since) const {
    return drawnSince(Cause::stopRefused, since) || drawnSince(Cause::stopNeverDown, since);
  }

  void killSwitchSet(bool active) {
    journal_.add(std::string("kill switch ") + (active ? "activated" : "deactivated"));
    // The product's own disconnects (a trusted network, the portal's answer) lift the
    // block whoever asked last.
    if (!active && last_.what == Last::connect && productDisconnectHeardAt_ != clock_->now()) {
      fail("kill switch deactivated while the last request asked for a connection");
    }
    if (active && last_.what == Last::disconnect && last_.byUser) {
      fail("kill switch activated after the user's disconnect");
    }
  }

  bool requestPending() const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [](const Request& request) { return request.answers == 0; });
  }

  // A completion that notes its answers.
  VpnSessionManagerProtocol::Completion track(std::size_t index) {
    return [this, index](const platform::OptionalError& error) {
      Request& request = requests_.at(index);
      ++request.answers;
      request.answeredAt = clock_->now();
      request.downsBeforeAnswer = service_->downsSoFar();
      request.answeredEvent = ++events_;
      if (error) request.code = error->code;
      if (clock_->now() - request.asked > request.bound) request.late = true;
      journal_.add(request.name + " answered " +
                   (error ? std::to_string(error->code) : std::string("without error")));
      const bool upAsAsked = !error || error->code == HalcyraErrorDomain::kAlreadyConnected;
      if (request.kind == Kind::userConnect && upAsAsked) {
        // Once what the answer set going has run: the switch is asked on the main queue.
        main_->async([this, index] { checkKillSwitchAfterConnect(index); });
      }
    };
  }

  // The user's connect answered with the VPN up blocks the traffic when the user enabled
  // the kill switch, also where a disconnect the service refused had let it out; unless a
  // later request, the product's own disconnect or the user's switch took its place.
  void checkKillSwitchAfterConnect(std::size_t index) {
    const Request& request = requests_.at(index);
    const bool stillLast = last_.what == Last::connect && last_.request == index;
    if (!stillLast || !killSwitch_->enabled() || killSwitchToggledAt_ >= request.asked ||
        productDisconnectHeardAt_ >= request.asked || service_->status() != kConnected ||
        !connection_->connected().value()) {
      return;
    }
    if (!killSwitch_->active()) fail(request.name + " was answered with the traffic let out");
  }

  // The user's connect asked during a stop follows it, and blocks the traffic from its
  // ask on, as one that meets no stop does; unless the product's own disconnect lifted
  // the block since. Checked once the main queue has run what the ask set going.
  void checkKillSwitchOnceAsked(std::size_t index) {
    main_->async([this, index] {
      const Request& request = requests_.at(index);
      if (killSwitch_->enabled() && !killSwitch_->active() &&
          productDisconnectHeardEvent_ < request.askedEvent) {
        fail(request.name + " was asked during a stop with the traffic let out");
      }
    });
  }

  std::size_t addRequest(std::string name, Kind kind, std::optional<std::string> server = {}) {
    stopsWhenForeignBegan_.reset();
    const bool disconnect = kind == Kind::userDisconnect || kind == Kind::productDisconnect;
    requests_.push_back(Request{.name = std::move(name),
                                .kind = kind,
                                .asked = clock_->now(),
                                .bound = disconnect ? kDisconnectBound : kConnectBound,
                                .server = std::move(server),
                                .askedEvent = ++events_,
                                .downsBefore = service_->downsSoFar()});
    return requests_.size() - 1;
  }

  void reached(Last::What what, std::optional<std::size_t> request, std::int32_t reason,
               bool byUser) {
    if (what == Last::foreignStart && last_.what != Last::foreignStart) {
      lastBeforeForeignStart_ = last_;
    }
    last_ = Last{what, request, reason, byUser, clock_->now()};
    stopsWhenForeignBegan_.reset();
    steadySince_ = clock_->now();
    if (what == Last::connect && byUser) productDisconnectSinceUserConnect_.reset();
  }

  // A request of the product reaches the VPN unless the user's own is still pending.
  void productReached(Last::What what, std::int32_t reason) {
    stopsWhenForeignBegan_.reset();
    if (what == Last::disconnect ? userRequestPending() : lastUserRequestIsPendingConnect()) {
      note(what == Last::disconnect ? Cause::productDisconnect : Cause::foreignStart);
      return;
    }
    reached(what, std::nullopt, reason, false);
  }

  bool userRequestPending() const {
    return std::any_of(requests_.begin(), requests_.end(), [](const Request& request) {
      return request.answers == 0 &&
             (request.kind == Kind::userConnect || request.kind == Kind::userDisconnect);
    });
  }
  // The product's connects give way to the user's last request when it is a connect not
  // yet answered.
  bool lastUserRequestIsPendingConnect() const {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->kind == Kind::userDisconnect) return false;
      if (it->kind == Kind::userConnect && it->counted) return it->answers == 0;
    }
    return false;
  }

  // The VPN is up and not going down: a connect of the user changes nothing then.
  bool upAndSteady() const {
    return connection_->connected().value() && !connection_->disconnecting().value();
  }

  void userConnect(const std::string& name, std::optional<std::string> server,
                   const std::function<void(VpnSessionManagerProtocol::Completion)>& ask) {
    // While the VPN is up it asks for a connection, wherever that is: it is answered
    // "already connected", not counted against the product's requests, but it is the
    // user's last request all the same.
    const bool up = upAndSteady();
    const std::size_t index =
        addRequest("user's " + name, Kind::userConnect, up ? std::nullopt : std::move(server));
    journal_.add("user asks: " + name + (up ? " (the VPN is up)" : ""));
    if (up) requests_.back().counted = false;
    if (otherInstanceStop_ && service_->stopsAsked == otherInstanceStop_->stopsAsked &&
        connection_->disconnecting().value()) {
      requests_.back().followsOtherStop = otherInstanceStop_;
    }
    reached(Last::connect, index, 0, true);
    userLastAskedDisconnect_ = false;
    const bool duringStop = connection_->disconnecting().value();
    ask(track(index));
    if (duringStop) checkKillSwitchOnceAsked(index);
  }

  void userDisconnect(std::int32_t reason) {
    const std::size_t index =
        addRequest("user's disconnect " + std::to_string(reason), Kind::userDisconnect);
    journal_.add("user asks: disconnect " + std::to_string(reason));
    reached(Last::disconnect, index, reason, true);
    userLastAskedDisconnect_ = true;
    userDisconnectAt_ = clock_->now();
    manager_->disconnectWithReason(reason, track(index));
    if (drawExtra(3) == 0) hearOwnPosts("at once");
  }

  void productConnect(const std::string& name, std::int32_t reason, std::uint64_t seen) {
    const bool current = seen == manager_->userRequests();
    const std::size_t index = addRequest("product's " + name, Kind::productConnect);
    journal_.add("product asks: " + name + (current ? "" : " (the user asked since its cause)"));
    // A connect under way, or a VPN up, takes it in place of this one.
    if (current && !lastUserRequestIsPendingConnect() && !upAndSteady() &&
        !connection_->connecting().value()) {
      reached(Last::connect, index, reason, false);
    }
    manager_->connectWithReason(reason, VpnSessionManagerProtocol::UserRequestsSeen{seen},
                                track(index));
  }

  void productDisconnect(const std::string& name, std::int32_t reason) {
    const std::size_t index = addRequest("product's " + name, Kind::productDisconnect);
    journal_.add("product asks: " + name);
    // The product's own requests are not ordered among themselves: a connect of the
    // product still under way may follow this disconnect.
    const bool productConnectPending =
        std::any_of(requests_.begin(), requests_.end(), [](const Request& request) {
          return request.answers == 0 && request.kind == Kind::productConnect;
        });
    if (userRequestPending() || productConnectPending) {
      note(Cause::productDisconnect);
    } else {
      reached(Last::disconnect, index, reason, false);
    }
    manager_->disconnectWithReason(reason, track(index));
    if (drawExtra(3) == 0) hearOwnPosts("at once");
  }

  void act() {
    if (drawExtra(4) == 0) {
      hearOwnPosts("late");
      drain();
    }
    bool drainAfter = true;
    switch (draw(34)) {
      case 0:
      case 1:
        userConnect("connect to optimal", "fr.example.net", [this](auto completion) {
          manager_->connectToOptimalWithReason(129, std::move(completion));
        });
        break;
      case 2:
        userConnect("connect to fr", "fr.example.net", [this](auto completion) {
          manager_->connectWithReason(129, std::string("fr"), std::nullopt, std::move(completion));
        });
        break;
      case 3:
        userConnect("connect to us", "us.example.net", [this](auto completion) {
          manager_->connectWithReason(130, place("us"), std::move(completion));
        });
        break;
      case 4:
      case 5:
        userDisconnect(draw(2) == 0 ? 128 : 130);
        break;
      case 6: {
        const std::size_t index = addRequest("user's IP change", Kind::userConnect);
        journal_.add("user asks: change the IP address");
        reached(Last::connect, index, 134, true);
        userLastAskedDisconnect_ = false;
        const bool duringStop = connection_->disconnecting().value();
        manager_->changeIpAddressWithDisconnectReason(134, 134, track(index));
        if (duringStop) checkKillSwitchOnceAsked(index);
        break;
      }
      case 7: {
        const std::size_t index =
            addRequest("user's change of location", Kind::userConnect, "de.example.net");
        journal_.add("user asks: change the location to de");
        reached(Last::connect, index, 132, true);
        userLastAskedDisconnect_ = false;
        const bool duringStop = connection_->disconnecting().value();
        manager_->changeLocationWithReason(129, place("de"), track(index));
        if (duringStop) checkKillSwitchOnceAsked(index);
        break;
      }
      case 8:
        productConnect("auto-connect", 3, manager_->userRequests());
        break;
      case 9:
        journal_.add("product asks: connect once the captive portal lets traffic through");
        manager_->connectWhenCaptivePortalAuthorized();
        break;
      case 10:
        productDisconnect(
            draw(2) == 0 ? "disconnect before sleep" : "disconnect on a trusted network",
            draw(2) == 0 ? 2 : 15);
        break;
      case 11:
        dropTheVpn();
        break;
      case 12: {
        // Its stop may outlast the 15 s the notification's mark lasts, and the user may
        // connect to this instance meanwhile.
        const bool slow = drawExtra(2) == 0;
        otherInstanceDisconnects(slow, slow && drawExtra(2) == 0);
        break;
      }
      case 13: {
        journal_.add("product removes the profile");
        stopsWhenForeignBegan_.reset();
        const int stopsBefore = service_->stopsAsked;
        connection_->removeProfileWithReason(1, [this](const platform::OptionalError& error) {
          journal_.add(std::string("profile removal answered") + (error ? " with an error" : ""));
        });
        // Its stop is nobody's disconnect: the VPN's end is taken for a drop, when it comes.
        if (service_->stopsAsked != stopsBefore) {
          profileRemovalStops_.insert(service_->markLastStopUnasked());
          note(Cause::drop);
        }
        break;
      }
      case 14: {
        journal_.add("the rules re-announce the state");
        reannounced_ = true;
        const std::size_t before = toldCount_;
        const bool steady = !connection_->disconnecting().value() &&
                            !connection_->connecting().value() && !requestPending() &&
                            service_->operations.empty();
        manager_->vpnStateChanged(std::nullopt);
        // Once its location is resolved, and that of any state decided meanwhile.
        drain();
        while (service_->pendingLookups() > 0) {
          service_->answerLookups();
          drain();
        }
        // Told even when it restates the last state, when nothing else is under way to
        // decide a state of its own, but for the gap of an IP change.
        const std::int32_t reason = connection_->disconnectReason();
        if (steady && toldCount_ == before && reason != 12 && reason != 134) {
          fail("the rules' re-announce was not told");
        }
        break;
      }
      case 15:
        journal_.add(std::string("user switches the kill switch ") +
                     (killSwitch_->enabled() ? "off" : "on"));
        killSwitchToggledAt_ = clock_->now();
        killSwitch_->switchByUser(!killSwitch_->enabled());
        break;
      case 16:
        // Not while a start of ours waits to begin: the service could not tell the two apart.
        if (service_->startOfOursWaiting()) break;
        service_->startByItself();
        break;
      case 17:
        switch (draw(4)) {
          case 0:
            service_->nextStart.refuse = true;
            service_->nextStart.atOnce = drawExtra(2) == 0;
            break;
          case 1:
            service_->nextStart.failsItself = true;
            break;
          case 2:
            service_->nextStop.refuse = true;
            service_->nextStop.atOnce = drawExtra(2) == 0;
            break;
          default:
            service_->nextStop.neverAnswered = true;
            break;
        }
        break;
      case 18:
        service_->nextStop.neverDown = true;
        break;
      case 19:
        journal_.add("the captive-portal probe and the authorization check fail for a while");
        note(Cause::portalTrouble);
        portalTroubleUntil_ = clock_->now() + 30s;
        if (draw(2) == 0) {
          portal_->detectWithTimeoutAnswer.answerWith(
              false, HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
        } else {
          portal_->detectWithTimeoutAnswer.answerWith(true, std::nullopt);
        }
        hlc_->authorizationResultWithSessionIdAnswer.answerWith(
            static_cast<quillet::HLCAuthorizationResult>(2), 0, std::nullopt);
        break;
      case 20:
      case 21:
        answerLookups(draw(6) == 0);
        break;
      case 22:
      case 23:
        advance(std::chrono::milliseconds(200 * (1 + draw(100))));
        break;
      default:
        // A request may meet a status the agent has not heard yet.
        drainAfter = draw(2) == 0;
        playServiceStep();
        break;
    }
    if (drainAfter) drain();
    if (stopsWhenForeignBegan_ && service_->stopsAsked > *stopsWhenForeignBegan_) {
      fail("a start nothing of ours asked for was stopped with nothing asked since");
      stopsWhenForeignBegan_.reset();
    }
  }

  // Another instance disconnects: its notification, and its stop of the service, slow or
  // not; the user may then connect to this instance, and the slow stop may be carried out
  // as soon as the other instance sent it.
  void otherInstanceDisconnects(bool slow, bool userConnects) {
    journal_.add("another instance disconnects");
    const Clock::Duration delay = slow ? 16s + 1s * drawExtra(30) : 0s;
    const int number = service_->stopByItself(delay);
    otherInstanceStops_.insert(number);
    note(Cause::productDisconnect, number);
    if (service_->status() == kConnected && !connection_->connecting().value()) {
      if (userRequestPending()) {
        note(Cause::productDisconnect, number);
      } else {
        reached(Last::disconnect, std::nullopt, 6, false);
      }
    }
    const bool wasStopping = connection_->disconnecting().value();
    const std::size_t downsBefore = service_->downsSoFar();
    // A VPN up that nothing of ours starts or stops is marked disconnecting.
    const bool stopExpected =
        !wasStopping && service_->status() == kConnected && !connection_->connecting().value();
    connection_->notificationHeard(otherInstancesNotification());
    if (stopExpected && !connection_->disconnecting().value()) {
      fail("another instance's disconnect notification was not heard");
    }
    if (!wasStopping && connection_->disconnecting().value()) {
      otherInstanceStop_ = OtherStop{clock_->now(), service_->stopsAsked, downsBefore, number};
    }
    if (!userConnects) return;
    drain();
    advance(1s * (1 + drawExtra(10)));
    userConnect("connect to fr", "fr.example.net", [this](auto completion) {
      manager_->connectWithReason(129, std::string("fr"), std::nullopt, std::move(completion));
    });
    if (drawExtra(2) == 0) return;
    drain();
    advance(delay);
    service_->playStatusOf(number);
  }

  // Another instance's disconnect notification as the notification centre delivers it:
  // from an instance that names no poster, or naming a poster of its own.
  platform::Notification otherInstancesNotification() {
    platform::Notification notification{.name = VpnConnection::kDisconnectNotification,
                                        .userInfo = {}};
    if (++otherInstancePosts_ % 2 == 0) {
      notification.userInfo = {
          {VpnConnection::kPosterKey, platform::PropertyValue(std::string("another-instance"))}};
    }
    return notification;
  }

  // The service drops the VPN, when it is up and nothing is asked of it.
  void dropTheVpn() {
    // The product's connect that found the VPN busy does not end a disconnect that the
    // service did not carry out: the user's, nor the product's own since the user's last
    // connect.
    const bool userDisconnectStands =
        userLastAskedDisconnect_ && stopMayHaveFailedSince(userDisconnectAt_);
    const bool productDisconnectStands =
        productDisconnectSinceUserConnect_ &&
        stopMayHaveFailedSince(*productDisconnectSinceUserConnect_);
    const bool connectionAsked = upAndSteady() && last_.what == Last::connect &&
                                 !drawnSince(Cause::productDisconnect, last_.at) &&
                                 !userDisconnectStands && !productDisconnectStands;
    if (service_->drop()) {
      note(Cause::drop);
      dropExpected_ = connectionAsked;
    }
  }

  void playServiceStep() {
    const auto moves = service_->moves();
    if (moves.empty()) {
      answerLookups(false);
      return;
    }
    service_->play(moves.at(draw(static_cast<std::uint32_t>(moves.size()))));
  }

  // Answers every lookup waiting; `failing`: the reachability check finds no network.
  void answerLookups(bool failing) {
    if (failing && reachability_->checkWithTimeoutAnswer.pendingCount() > 0) {
      note(Cause::reachabilityFailure);
      reachability_->checkWithTimeoutAnswer.completeAll(
          false, HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer), 0);
      journal_.add("reachability answered: no network");
    } else if (reachability_->checkWithTimeoutAnswer.completeAll(false, std::nullopt, 2) > 0) {
      journal_.add("reachability answered");
    }
    if (hlc_->optimalLocationsWithCriteriaModeAnswer.completeAll(
            std::make_shared<HLCOptimalLocationsList>(
                HLCOptimalLocationsList{{HLCLocationReference{.key = "fr"}}}),
            std::nullopt) > 0) {
      journal_.add("optimal locations answered");
    }
    service_->answerLookups();
    lookupsWaitingSince_.reset();
  }

  // No lookup waits longer than kLookupBound, as the real ones time out.
  void answerOverdueLookups() {
    const bool waiting = reachability_->checkWithTimeoutAnswer.pendingCount() > 0 ||
                         hlc_->optimalLocationsWithCriteriaModeAnswer.pendingCount() > 0 ||
                         service_->pendingLookups() > 0;
    if (!waiting) {
      lookupsWaitingSince_.reset();
      return;
    }
    if (!lookupsWaitingSince_) lookupsWaitingSince_ = clock_->now();
    if (clock_->now() - *lookupsWaitingSince_ >= kLookupBound - 1s) {
      answerLookups(false);
      drain();
    }
  }

  // While the VPN stays up with nothing asked of it, the scheduled change comes every
  // period: a request that changed nothing does not cancel it.
  // Before the timers due now fire: what the service has not done within the connection's
  // bounds, the connection takes for never done.
  void noteSlowOperations() {
    // A start the service has not brought up within the connect timer fails by that timer.
    for (const auto& operation : service_->operations) {
      if (operation->start && operation->hasStatus() &&
          clock_->now() - operation->asked > VpnConnection::kConnectTimeout &&
          slowStarts_.insert(operation->number).second) {
        note(Cause::slowService);
      }
      // A start of ours the service has not begun within a stop's bound holds a stop that
      // waits for it up to that bound: for the agent, a stop never finished.
      if (operation->start && operation->completion && operation->statusPlayed == 0 &&
          operation->hasStatus() && clock_->now() - operation->asked >= kStopBound &&
          slowStops_.insert(operation->number).second) {
        note(Cause::stopNeverDown);
      }
      // A stop the service has not finished within the stop's bound is, for the agent,
      // one it never finished.
      if (!operation->start && !operation->finished() &&
          clock_->now() - operation->asked >= kStopBound &&
          slowStops_.insert(operation->number).second) {
        note(Cause::stopNeverDown);
      }
    }
  }

  void watchScheduledChange() {
    // The product does not restart a VPN that is up only because a disconnect was not
    // carried out: the last request's, the user's last one, or the product's own that
    // stood in its way. A start nothing of ours asked for ends none of them: a disconnect
    // asked before it whose stop may have failed still stands.
    const bool afterForeignStart = last_.what == Last::foreignStart;
    const Last& asked = afterForeignStart ? lastBeforeForeignStart_ : last_;
    const bool stopMayHaveFailed = stopMayHaveFailedSince(asked.at);
    const bool disconnectMayStand =
        (asked.what == Last::disconnect && (!afterForeignStart || stopMayHaveFailed)) ||
        userLastAskedDisconnect_ ||
        (drawnSince(Cause::productDisconnect, asked.at) && stopMayHaveFailed);
    if (!scheduledChangesOn_ || !upAndSteady() || connection_->connecting().value() ||
        disconnectMayStand) {
      steadySince_ = clock_->now();
      return;
    }
    const auto since = std::max(steadySince_, scheduledChangeAt_);
    const auto period = std::chrono::seconds(kIpChangePeriodSeconds);
    if (clock_->now() - since > period + kIpChangeLateness) {
      fail("the scheduled IP change did not come within its period");
      steadySince_ = clock_->now();
    }
  }

  // Three periods of the scheduled change with nothing asked that changes anything, the
  // service playing out what it was asked; it may refuse the next stop, a scheduled
  // change's among them. While the VPN stays up the change comes every period, after a
  // refused one too.
  void leaveAlone() {
    journal_.add("left alone");
    if (draw(2) == 0) {
      service_->nextStop = ScriptedService::Twist{.refuse = true, .atOnce = drawExtra(2) == 0};
    }
    const auto until = clock_->now() + 3 * std::chrono::seconds(kIpChangePeriodSeconds);
    // The user may ask for a connection while the VPN is up: it is answered "already
    // connected", and ends a disconnect the service did not carry out.
    std::optional<Clock::TimePoint> userConnectAt;
    if (draw(2) == 0)
      userConnectAt = clock_->now() + std::chrono::seconds(draw(kIpChangePeriodSeconds));
    // The user may disconnect a VPN that is up and have the service refuse, and the VPN
    // may drop later: that end is the disconnect's, or a drop once the user asked again.
    std::optional<Clock::TimePoint> refusedDisconnectAt;
    std::optional<Clock::TimePoint> dropAt;
    if (drawExtra(3) == 0) {
      refusedDisconnectAt =
          clock_->now() + std::chrono::seconds(drawExtra(kIpChangePeriodSeconds / 2));
    }
    if (drawExtra(3) == 0) {
      dropAt = clock_->now() + std::chrono::seconds(drawExtra(3 * kIpChangePeriodSeconds));
    }
    // Another instance may disconnect with a slow stop, and the user connect meanwhile.
    std::optional<Clock::TimePoint> otherInstanceAt;
    if (drawExtra(3) == 0) {
      otherInstanceAt = clock_->now() + std::chrono::seconds(drawExtra(kIpChangePeriodSeconds));
    }
    while (clock_->now() < until) {
      if (refusedDisconnectAt && clock_->now() >= *refusedDisconnectAt && upAndSteady()) {
        refusedDisconnectAt.reset();
        service_->nextStop = ScriptedService::Twist{.refuse = true, .atOnce = drawExtra(2) == 0};
        userDisconnect(128);
        drain();
      }
      if (dropAt && clock_->now() >= *dropAt && upAndSteady()) {
        dropAt.reset();
        dropTheVpn();
        drain();
      }
      if (otherInstanceAt && clock_->now() >= *otherInstanceAt && upAndSteady() &&
          !connection_->connecting().value()) {
        otherInstanceAt.reset();
        otherInstanceDisconnects(true, true);
        drain();
      }
      if (userConnectAt && clock_->now() >= *userConnectAt && upAndSteady()) {
        userConnectAt.reset();
        userConnect("connect to optimal", "fr.example.net", [this](auto completion) {
          manager_->connectToOptimalWithReason(129, std::move(completion));
        });
      }
      if (drawExtra(8) == 0) hearOwnPosts("late");
      answerLookups(false);
      drain();
      const auto moves = service_->moves();
      if (moves.empty()) {
        advance(1s);
        continue;
      }
      service_->play(moves.front());
      drain();
    }
  }

  // Every operation plays out, oldest first, but for the stops that never take the VPN
  // down; lookups are answered, and the clock runs until nothing has happened for longer
  // than every bound.
  void settle() {
    journal_.add("settling");
    hearOwnPosts("late");
    // The scheduled change would go on for ever; its last armed change may still come.
    defaults_->setObject(platform::PropertyValue(std::int64_t{0}), IpChangeScheduler::kPeriodKey);
    scheduledChangesOn_ = false;
    auto quiet = 0s;
    const auto quietEnough = std::chrono::duration_cast<std::chrono::seconds>(kConnectBound);
    while (quiet < quietEnough) {
      answerLookups(false);
      drain();
      const auto moves = service_->moves();
      if (!moves.empty()) {
        service_->play(moves.front());
        drain();
        quiet = 0s;
      } else {
        advance(1s);
        quiet += 1s;
      }
    }
  }

  void check() {
    for (const Request& request : requests_) {
      if (request.answers != 1) {
        fail(request.name + " answered " + std::to_string(request.answers) + " times");
      }
      if (request.late) fail(request.name + " answered after its bound");
      checkFollowedOtherStop(request);
    }
    const bool up = connection_->connected().value();
    if (up != (service_->status() == kConnected)) {
      fail("the connection ended " + std::string(up ? "up" : "down") + " with the service at " +
           std::to_string(service_->status()));
    }
    // The probe's failure is told whether or not its disconnect took the VPN down.
    if (up && lastHeard_ != Heard::connected &&
        !(lastHeard_ == Heard::failed && probeFailureToldLast_)) {
      fail("listeners were last told other than connected");
    }
    if (!up && lastHeard_ != Heard::disconnected && lastHeard_ != Heard::failed &&
        lastHeard_ != Heard::none) {
      fail("listeners were left at connecting or disconnecting with the VPN down");
    }
    if (connection_->disconnecting().value() || connection_->connecting().value()) {
      fail("a request was still under way at the end");
    }
    const bool killSwitchUntouched = killSwitch_->enabled() && killSwitchToggledAt_ < last_.at;
    switch (last_.what) {
      case Last::none:
        break;
      case Last::foreignStart:
        // Only the service or another instance ends it (a start of ours that stands for it
        // may fall back by itself).
        if ((up && service_->server() != foreignServer_) ||
            (!up && !drawnSince(Cause::drop, last_.at) &&
             !drawnSince(Cause::productDisconnect, last_.at) &&
             !drawnSince(Cause::otherInstanceEnd, last_.at) &&
             !drawnSince(Cause::startFailedItself, last_.at))) {
          fail("the start nothing of ours asked for did not stay up");
        }
        break;
      case Last::connect:
        checkConnect(up, killSwitchUntouched);
        break;
      case Last::disconnect:
        checkDisconnect(up, killSwitchUntouched);
        break;
    }
  }

  // A connect asked during another instance's stop follows it up to the bound of every
  // stop: it is not dropped while that stop goes on within the bound, unless a later
  // request took its place. The agent cannot tell whose stop takes the VPN down: the
  // first end after that stop began ends it for the agent, whichever instance's it was;
  // an answer is told from that end by the order of the ends, also within one instant.
  void checkFollowedOtherStop(const Request& request) {
    if (!request.followsOtherStop || request.code != HalcyraErrorDomain::kAlreadyConnected) return;
    const OtherStop& stop = *request.followsOtherStop;
    const auto down = service_->firstDownAfter(stop.downsBefore);
    if (!down || *down - stop.asked > kStopBound || request.downsBeforeAnswer > stop.downsBefore) {
      return;
    }
    const auto between = [&](std::uint64_t event) {
      return event > request.askedEvent && event < request.answeredEvent;
    };
    const bool overtaken =
        std::any_of(requests_.begin(), requests_.end(),
                    [&](const Request& other) {
                      return other.kind != Kind::productConnect && between(other.askedEvent);
                    }) ||
        std::any_of(disconnectingHeard_.begin(), disconnectingHeard_.end(), between);
    if (!overtaken) fail(request.name + " was dropped before the stop it followed was over");
  }

  void checkConnect(bool up, bool killSwitchUntouched) {
    const Request* request = last_.request ? &requests_.at(*last_.request) : nullptr;
    // "Already connected" is no failure where the VPN is up at the place asked.
    const bool alreadyThere = request && request->code == HalcyraErrorDomain::kAlreadyConnected &&
                              up && (!request->server || service_->server() == *request->server);
    // The scheduled change reconnects to the service's last server, which a start nothing
    // of ours asked for may have left at a place the location list does not know.
    const bool failed = request ? request->code.has_value() && !alreadyThere
                                : anyDrawnSince(last_.at) ||
                                      (last_.reason == IpChangeScheduler::kDisconnectReason &&
                                       drawnSince(Cause::foreignStart, Clock::TimePoint{}));
    if (!failed) {
      // Where a stop the service never finished left the VPN up, the connect that followed
      // it never started, and the kill switch stays as that stop left it.
      // So too where a start nothing of ours asked for came up in its place.
      if (killSwitchUntouched && !killSwitch_->active() && !stopMayHaveFailedSince(last_.at) &&
          !drawnSince(Cause::foreignStart, last_.at)) {
        fail("the kill switch ended inactive");
      }
      // Once up, only the service or another instance ends it without a request of ours.
      const bool endedByOthers = drawnSince(Cause::drop, last_.at) ||
                                 drawnSince(Cause::productDisconnect, last_.at) ||
                                 drawnSince(Cause::otherInstanceEnd, last_.at) ||
                                 drawnSince(Cause::startFailedItself, last_.at);
      if (!up && !endedByOthers) {
        fail("the VPN ended down, but the last request asked for a connection");
      }
      if (request && request->server && service_->server() != *request->server &&
          !drawnSince(Cause::ambiguousStart, last_.at)) {
        fail("the VPN ended at " + service_->server() + ", not at " + *request->server);
      }
      return;
    }
    // A connect that did not come about: the design lets it end so only where the service,
    // the network or another request stood in its way. The IP change reconnects to the
    // service's last server, which a start nothing of ours asked for may have left at a
    // place the location list does not know.
    const bool foreignServer = request && request->code == HalcyraErrorDomain::kLocationNotInList &&
                               drawnSince(Cause::foreignStart, Clock::TimePoint{});
    if (request && !anyInTheWayOf(*request) && !foreignServer) {
      fail(request->name + " answered " + std::to_string(request->code.value_or(0)) +
           " with nothing in its way");
      return;
    }
    // A timer's error is only the stop's, when the service never took the VPN down.
    if (request && request->code == HalcyraErrorDomain::kConnectFailed &&
        !stopMayHaveFailedSince(last_.at)) {
      fail(request->name + " answered by a timer while the service did what it was asked");
    }
  }

  // Whether the disconnect timer of `request` ran out with the VPN up as the agent knew it.
  bool timerRanOutUpFor(const Request& request) const {
    const auto due = request.asked + VpnConnection::kDisconnectTimeout;
    return std::any_of(timerRanOutUp_.begin(), timerRanOutUp_.end(),
                       [&](Clock::TimePoint at) { return at >= due && at <= request.answeredAt; });
  }

  void checkDisconnect(bool up, bool killSwitchUntouched) {
    const Request* request = last_.request ? &requests_.at(*last_.request) : nullptr;
    const bool stopFailed = stopMayHaveFailedSince(last_.at);
    if (up && !stopFailed && !drawnSince(Cause::foreignStart, last_.at)) {
      fail("the VPN ended up, but the last request was a disconnect");
    }
    if (!last_.byUser) return;
    if (killSwitchUntouched && killSwitch_->active()) {
      fail("the kill switch ended active after the user's disconnect");
    }
    if (!up && !stopFailed && !drawnSince(Cause::productDisconnect, last_.at) &&
        !drawnSince(Cause::foreignStart, last_.at) &&
        connection_->disconnectReason() != last_.reason) {
      fail("the disconnect reason ended " + std::to_string(connection_->disconnectReason()) +
           ", not the user's " + std::to_string(last_.reason));
    }
    // The one error the design answers a disconnect with while the VPN still goes down:
    // the disconnect timer's, when the service was not down within it and the agent knew
    // the VPN up as the timer ran out.
    const bool timerAnswered =
        request && request->code == HalcyraErrorDomain::kConnectFailed &&
        !service_->wentDownAfter(request->downsBefore,
                                 request->asked + VpnConnection::kDisconnectTimeout) &&
        timerRanOutUpFor(*request);
    if (request && request->code && !stopFailed && !timerAnswered) {
      fail(request->name + " answered " + std::to_string(*request->code) +
           " though the service stopped");
    }
  }

  std::mt19937 random_;
  std::mt19937 extra_;
  const bool killSwitchOn_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  Journal journal_{clock_};
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::DispatchQueue> timerQueue_ =
      platform::DispatchQueue::createDriven("captivePortalConnectTimerQueue", clock_);
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeCaptivePortal> portal_ =
      std::make_shared<quillet::testing::FakeCaptivePortal>(main_);
  std::shared_ptr<quillet::testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>();
  std::shared_ptr<quillet::testing::FakeReachability> reachability_ =
      std::make_shared<quillet::testing::FakeReachability>(main_);
  std::shared_ptr<quillet::testing::FakeConnectionReports> reports_ =
      std::make_shared<quillet::testing::FakeConnectionReports>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>(main_);
  std::shared_ptr<JournalLogger> logger_ = std::make_shared<JournalLogger>(journal_);
  std::shared_ptr<const HLCLocationList> list_ = std::make_shared<HLCLocationList>(
      std::vector<std::shared_ptr<const HLCLocation>>{place("de"), place("fr"), place("us")},
      kOptimalServer);
  std::shared_ptr<ScriptedService> service_;
  std::shared_ptr<KillSwitch> killSwitch_;
  std::shared_ptr<VpnConnection> connection_;
  std::shared_ptr<VpnSessionManager> manager_;
  std::shared_ptr<IpChangeScheduler> scheduler_;
  std::shared_ptr<Observable<bool>::Observation> pulseObservation_;
  std::shared_ptr<Observable<bool>::Observation> stopsObservation_;
  std::shared_ptr<Observable<bool>::Observation> endsObservation_;

  Last last_;
  // What was asked last before the start nothing of ours asked for that `last_` may be.
  Last lastBeforeForeignStart_;
  std::vector<Drawn> causes_;
  Heard lastHeard_ = Heard::none;
  bool reannounced_ = false;
  std::size_t toldCount_ = 0;
  bool probeFailureToldLast_ = false;
  Clock::TimePoint killSwitchToggledAt_{};
  Clock::TimePoint steadySince_{};
  Clock::TimePoint scheduledChangeAt_{};
  bool scheduledChangesOn_ = true;
  std::optional<Clock::TimePoint> lookupsWaitingSince_;
  // The stops asked when a start nothing of ours asked for began with nothing under way.
  std::optional<int> stopsWhenForeignBegan_;
  std::optional<Clock::TimePoint> portalTroubleUntil_;
  bool userLastAskedDisconnect_ = false;
  Clock::TimePoint userDisconnectAt_{};
  // Disconnect notifications the agent posted and has not heard back yet.
  int ownPostsUnheard_ = 0;
  std::optional<OtherStop> otherInstanceStop_;
  // Disconnect notifications other instances posted.
  int otherInstancePosts_ = 0;
  // The VPN was dropped while the last request asked for it: its end must be a drop.
  bool dropExpected_ = false;
  // The test's events in order: requests asked and answered, stops heard.
  std::uint64_t events_ = 0;
  std::vector<std::uint64_t> disconnectingHeard_;
  Clock::TimePoint stopBeganAt_{};
  // Where the start nothing of ours asked for that reached the VPN last began.
  std::string foreignServer_ = kForeignServer;
  // The starts and stops, by number, already noted for being slower than their bounds.
  std::set<int> slowStarts_;
  std::set<int> slowStops_;
  // The stops the profile's removal asked, by number.
  std::set<int> profileRemovalStops_;
  // Other instances' stops, by number.
  std::set<int> otherInstanceStops_;
  // When the disconnect timer ran out with the VPN up as the agent knew it.
  std::vector<Clock::TimePoint> timerRanOutUp_;
  // When, and at which of the test's events, listeners last heard a disconnect of the
  // product: its kill-switch step follows.
  Clock::TimePoint productDisconnectHeardAt_{};
  std::uint64_t productDisconnectHeardEvent_ = 0;
  // When the product last asked a disconnect since the user's last connect.
  std::optional<Clock::TimePoint> productDisconnectSinceUserConnect_;
  std::vector<Request> requests_;
  std::vector<std::string> failures_;
};

// How many actions one sequence plays.
constexpr int kSteps = 24;
// The seeds every run tries, in shards that run side by side: each its slice of them and
// of the kept seeds below.
constexpr std::uint32_t kSeeds = 1000;
constexpr std::uint32_t kShards = 20;
constexpr std::uint32_t kSeedsPerShard = kSeeds / kShards;
static_assert(kSeeds % kShards == 0, "every shard tries as many seeds");
// Seeds beyond those that once found a fault the first ones miss: a late server lookup
// during a replace told as connected (1460, 2231), a refused disconnect's later end taken
// for a drop (2019), a refused IP change that left listeners at "disconnecting" (4097876),
// a change of location answered by the disconnect timer while its stop went on (6383);
// and seeds where the test itself once blamed the agent wrongly: two other instances'
// stops overlapping under a connect that followed the first (52003502), another
// instance's stop sent long after its notification (52019993), a stop given up at its
// bound before a request asked late in it had gone on for as long (95075674), and the end
// a stop given up at its bound made of a start that came up after the user's disconnect
// (95043565), a drop after the product's connect while the product's refused disconnect
// stood (95070694).
constexpr std::uint32_t kKeptSeeds[] = {1460,     2019,     2231,     6383,     4097876,
                                        52003502, 52019993, 95075674, 95043565, 95070694};

std::uint32_t fromEnvironment(const char* name, std::uint32_t fallback) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

// The seeds a shard tries: its slice of the first kSeeds and of the kept seeds. Seeds the
// environment names run in shard 0 alone, as one run.
std::vector<std::uint32_t> seedsOf(std::uint32_t shard) {
  const char* replay = std::getenv("VYR_SESSION_ORDER_SEED");
  const bool sweep =
      std::getenv("VYR_SESSION_ORDER_SEEDS") || std::getenv("VYR_SESSION_ORDER_FIRST_SEED");
  if ((replay || sweep) && shard != 0) return {};
  if (replay) return {static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10))};
  std::uint32_t first = 1 + shard * kSeedsPerShard;
  std::uint32_t count = kSeedsPerShard;
  if (sweep) {
    // VYR_SESSION_ORDER_SEEDS and VYR_SESSION_ORDER_FIRST_SEED look for orders never tried.
    first = fromEnvironment("VYR_SESSION_ORDER_FIRST_SEED", 1);
    count = fromEnvironment("VYR_SESSION_ORDER_SEEDS", kSeeds);
  }
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t seed = first; seed < first + count; ++seed) seeds.push_back(seed);
  // The kept seeds come too, but where the environment says how many seeds to try.
  if (std::getenv("VYR_SESSION_ORDER_SEEDS")) return seeds;
  const std::size_t stride = sweep ? 1 : kShards;
  for (std::size_t kept = shard; kept < std::size(kKeptSeeds); kept += stride) {
    seeds.push_back(kKeptSeeds[kept]);
  }
  return seeds;
}

class VpnSessionRandomOrderTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(VpnSessionRandomOrderTest, EveryOrderEndsAsTheLastRequestAsked) {
  const std::vector<std::uint32_t> seeds = seedsOf(GetParam());
  if (seeds.empty()) GTEST_SKIP() << "the seeds the environment names run in shard 0";
  const bool replay = std::getenv("VYR_SESSION_ORDER_SEED") != nullptr;
  int failed = 0;
  for (const std::uint32_t seed : seeds) {
    OrderRun run(seed);
    if (replay) run.journalLogs();
    run.setUp();
    run.play(kSteps);
    if (run.failures().empty()) continue;
    ++failed;
    // One full sequence is enough to read; the others are named.
    if (failed == 1) {
      ADD_FAILURE() << "seed " << seed << " (replay with VYR_SESSION_ORDER_SEED=" << seed << "):\n"
                    << run.report();
    } else {
      std::string failures;
      for (const std::string& failure : run.failures()) {
        failures += (failures.empty() ? "" : "; ") + failure;
      }
      ADD_FAILURE() << "seed " << seed << ": " << failures;
    }
  }
}

// Named VpnSessionRandomOrderTest.EveryOrderEndsAsTheLastRequestAsked/<shard>.
INSTANTIATE_TEST_SUITE_P(, VpnSessionRandomOrderTest, testing::Range<std::uint32_t>(0, kShards));

}  // namespace
