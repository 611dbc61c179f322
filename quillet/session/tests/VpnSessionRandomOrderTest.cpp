// The session manager over the real connection, against a service whose answers come in
// an order that a seeded random source draws: starts answered before or after the stops
// that follow them, stops finished early, late, after their timer or never answered,
// drops, lookups answered late, the product's own requests and the user's, with the kill
// switch on or off. After each sequence the clock runs until everything has settled, and
// the ordering rules are checked. A failing seed prints its sequence; set
// VYR_SESSION_ORDER_SEED to replay one seed alone (its journal then holds the log lines), or
// VYR_SESSION_ORDER_SEEDS to try that many seeds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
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
using quillet::HalcyraErrorDomain;
using quillet::HLCLocation;
using quillet::HLCLocationList;
using quillet::HLCLocationReference;
using quillet::HLCOptimalLocationsList;
using quillet::Observable;
using quillet::VpnSessionManagerProtocol;
using quillet::session::VpnConnection;
using quillet::session::VpnSessionManager;

constexpr std::int64_t kDisconnected = 2;
constexpr std::int64_t kConnecting = 3;
constexpr std::int64_t kConnected = 4;
constexpr std::int64_t kDisconnecting = 6;

// Every request is answered within this much of the test clock.
constexpr auto kRequestBound = 150s;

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

// The session classes' own log lines, written into the journal of a replayed seed.
class JournalLogger final : public platform::Logger, public quillet::AgentLogTarget {
 public:
  explicit JournalLogger(Journal& journal) : journal_(journal) {}
  platform::LogLevel level() const override { return platform::LogLevel::Verbose; }
  void write(platform::LogLevel, std::string_view, std::string_view, int,
             std::string_view message) override {
    journal_.add("  log: " + std::string(message));
  }
  void log(const std::string& text) override { journal_.add("  log: " + text); }
  void logInfo(const std::string& text) override { journal_.add("  log: " + text); }

 private:
  Journal& journal_;
};

// The system's VPN service. Each start and stop it is asked for is an operation of three
// steps played in order (answered, then the two status changes); which operation plays its
// next step, and when, the test draws. Status reports reach the delegate on the main
// queue, as the real service's do.
class ScriptedService final : public quillet::VpnManager {
 public:
  struct Operation {
    bool start = false;
    int step = 0;
    // A stop whose answer never comes: only its status changes tell that it ran.
    bool neverAnswered = false;
    Completion completion;
  };

  ScriptedService(std::shared_ptr<platform::DispatchQueue> main, Journal& journal)
      : main_(std::move(main)), journal_(journal) {}

  std::weak_ptr<quillet::VpnManagerDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::weak_ptr<quillet::VpnManagerDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  std::int64_t status() const override { return status_; }
  void connectWithFqdn(const std::string& fqdn, Completion completion) override {
    journal_.add("service asked to start " + fqdn);
    server_ = fqdn.empty() ? "optimal.example.net" : fqdn;
    operations.push_back(std::make_shared<Operation>(Operation{true, 0, false, completion}));
  }
  void disconnect(Completion completion) override {
    ++stopsAsked;
    const bool neverAnswered = neverAnswerNextStop;
    neverAnswerNextStop = false;
    journal_.add(std::string("service asked to stop") + (neverAnswered ? " (never answered)" : ""));
    operations.push_back(
        std::make_shared<Operation>(Operation{false, 0, neverAnswered, completion}));
  }
  void currentFqdn(AddressCompletion completion) override {
    main_->async([completion, server = server_] { completion(server, std::nullopt); });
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

  // Whether operation `index` can play its next step now.
  bool canAdvance(std::size_t index) const {
    const Operation& operation = *operations.at(index);
    // A start waits while the service stops: it comes after that stop.
    return !(operation.start && operation.step == 1 && status_ == kDisconnecting);
  }

  // Plays the next step of operation `index`; a finished operation leaves.
  void advance(std::size_t index) {
    const auto operation = operations.at(index);
    const int step = operation->step++;
    if (step == 0) {
      if (!operation->neverAnswered) {
        journal_.add(operation->start ? "service answers a start" : "service answers a stop");
        main_->async([completion = operation->completion] { completion(std::nullopt); });
      }
    } else if (operation->start) {
      if (step == 1 && status_ <= kDisconnected) setStatus(kConnecting);
      if (step == 2 && status_ == kConnecting) setStatus(kConnected);
    } else {
      if (step == 1 && status_ == kConnected) setStatus(kDisconnecting);
      if (step == 2 && status_ >= kConnecting) setStatus(kDisconnected);
    }
    if (operation->step == 3) operations.erase(operations.begin() + static_cast<long>(index));
  }

  bool stopPending() const {
    for (const auto& operation : operations) {
      if (!operation->start) return true;
    }
    return false;
  }

  // The VPN ends without a request: only a VPN that is up and that nobody is stopping.
  bool drop() {
    if (status_ != kConnected || stopPending() || !operations.empty()) return false;
    journal_.add("service drops the VPN");
    setStatus(kDisconnected);
    return true;
  }

  std::vector<std::shared_ptr<Operation>> operations;
  bool neverAnswerNextStop = false;
  int stopsAsked = 0;

 private:
  void setStatus(std::int64_t status) {
    const std::int64_t old = std::exchange(status_, status);
    journal_.add("service status " + std::to_string(old) + " -> " + std::to_string(status));
    main_->async([delegate = delegate_, status, old] {
      if (const auto target = delegate.lock()) target->vpnManagerStatusChanged(status, old);
    });
  }

  std::shared_ptr<platform::DispatchQueue> main_;
  Journal& journal_;
  std::weak_ptr<quillet::VpnManagerDelegate> delegate_;
  std::int64_t status_ = kDisconnected;
  std::string server_ = "de.example.net";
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
  explicit OrderRun(std::uint32_t seed) : random_(seed), killSwitchOn_(draw(2) == 0) {}
  ~OrderRun() override {
    if (logsJournaled_) quillet::publishAgentLogTarget(nullptr);
  }

  // With the session classes' log lines in the journal.
  void journalLogs() {
    const auto logger = std::make_shared<JournalLogger>(journal_);
    logger_ = logger;
    quillet::publishAgentLogTarget(logger);
    logsJournaled_ = true;
  }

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
    hlc_->authorizationResultWithSessionIdAnswer.answerWith(
        quillet::HLCAuthorizationResult::authorized, 0, std::nullopt);
    ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
    reports_->reportConnectFailedAnswer.answerWith(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
    reports_->connectionLogAnswer.answerWith("");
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
    // The connection rules reconnect after a drop with the count from the drop.
    // The IP change scheduler arms its timer whenever the VPN comes up.
    connectedObservation_ = manager_->connected().observe([this](bool connected, bool) {
      if (connected) armAt();
    });
    pulseObservation_ = manager_->systemDisconnect().observe([this](bool pulsed, bool) {
      if (!pulsed) return;
      if (phase_ == Phase::userDisconnect) fail("the end the user asked was taken for a drop");
      const std::uint64_t seen = manager_->userRequestsAtSystemDisconnect();
      main_->async([this, seen] { productConnect("reconnect after the drop", 5, seen); });
    });
    drain();
  }

  // Plays `steps` random actions, then lets everything settle.
  void play(int steps) {
    for (int step = 0; step < steps; ++step) act();
    settle();
    check();
  }

  std::string report() const { return journal_.text(); }
  const std::vector<std::string>& failures() const { return failures_; }

  // The delegate: what listeners hear.
  void authorizationError(VpnSessionManagerProtocol&, quillet::HLCAuthorizationResult,
                          std::shared_ptr<const HLCLocation>) override {
    heard("authorization error");
  }
  void connectFailed(VpnSessionManagerProtocol&, std::int32_t reason, const platform::Error& error,
                     std::shared_ptr<const HLCLocation>) override {
    heard("connect failed " + std::to_string(reason) + " " + std::to_string(error.code));
  }
  void connecting(VpnSessionManagerProtocol&, std::int32_t reason,
                  std::shared_ptr<const HLCLocation>) override {
    heard("connecting " + std::to_string(reason));
    lastHeard_ = Heard::other;
  }
  void reconnecting(VpnSessionManagerProtocol&, std::int32_t reason,
                    std::shared_ptr<const HLCLocation>) override {
    heard("reconnecting " + std::to_string(reason));
    lastHeard_ = Heard::other;
  }
  void connected(VpnSessionManagerProtocol&, std::int32_t reason,
                 std::shared_ptr<const HLCLocation>,
                 std::shared_ptr<const HLCLocationList>) override {
    heard("connected " + std::to_string(reason));
    if (phase_ == Phase::userDisconnect) fail("\"connected\" heard after the user's disconnect");
    lastHeard_ = Heard::other;
  }
  void disconnecting(VpnSessionManagerProtocol&, std::int32_t reason) override {
    heard("disconnecting " + std::to_string(reason));
    lastHeard_ = Heard::other;
  }
  void disconnected(VpnSessionManagerProtocol&, std::optional<std::int32_t> reason,
                    std::shared_ptr<const HLCLocation>) override {
    heard("disconnected " + std::to_string(reason.value_or(-1)));
    if (lastHeard_ == Heard::disconnected) fail("\"disconnected\" heard twice in a row");
    lastHeard_ = Heard::disconnected;
  }

 private:
  // What the last request that reached the VPN asked: set by the user's requests, and by
  // the product's when the user asked nothing since their cause.
  enum class Phase { none, userConnect, userDisconnect, productConnect };
  enum class Heard { none, other, disconnected };

  struct Request {
    std::string name;
    platform::Clock::TimePoint asked;
    int answers = 0;
    bool late = false;
    // Answered with an error after waiting at least the connection's own wait, while the
    // service was still not down: a connect that gave up on a stop slower than its bound.
    bool gaveUpWaiting = false;
  };

  std::uint32_t draw(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }

  void drain() {
    while (main_->drain() + timerQueue_->drain() > 0) {
    }
  }

  void advance(platform::Clock::Duration delta) {
    // In small steps, so timers fire in the order they are due.
    while (delta > 0s) {
      const auto step = std::min<platform::Clock::Duration>(delta, 500ms);
      clock_->advance(step);
      delta -= step;
      drain();
    }
  }

  void fail(const std::string& what) {
    journal_.add("FAILED: " + what);
    failures_.push_back(what);
  }

  void heard(const std::string& what) { journal_.add("listeners hear " + what); }

  void killSwitchSet(bool active) {
    journal_.add(std::string("kill switch ") + (active ? "activated" : "deactivated"));
    if (!active && (phase_ == Phase::userConnect || phase_ == Phase::productConnect)) {
      fail("kill switch deactivated while the last request asked for a connection");
    }
  }

  // A completion that notes its answers.
  VpnSessionManagerProtocol::Completion track(const std::string& name) {
    const std::size_t index = requests_.size();
    requests_.push_back(Request{name, clock_->now()});
    return [this, index](const platform::OptionalError& error) {
      Request& request = requests_.at(index);
      ++request.answers;
      if (clock_->now() - request.asked > kRequestBound) request.late = true;
      request.gaveUpWaiting =
          error && clock_->now() - request.asked >= 5s && service_->status() >= kConnecting;
      journal_.add(request.name + " answered " +
                   (error ? std::to_string(error->code) : std::string("without error")));
    };
  }

  // A request of the user that reaches the VPN; a connect while it is up changes nothing.
  void userAsks(const std::string& name, Phase phase, std::int32_t disconnectReason = 0) {
    journal_.add("user asks: " + name);
    userReachedSinceArmed_ = true;
    phase_ = phase;
    phaseRequest_ = requests_.size();
    if (phase == Phase::userDisconnect) lastUserDisconnectReason_ = disconnectReason;
  }

  // The VPN is up and not going down: a connect of the user changes nothing then.
  bool upAndSteady() const {
    return connection_->connected().value() && !connection_->disconnecting().value();
  }

  void userConnect(const std::string& name,
                   const std::function<void(VpnSessionManagerProtocol::Completion)>& ask) {
    if (upAndSteady()) {
      journal_.add("user asks: " + name + " (the VPN is up)");
    } else {
      userAsks(name, Phase::userConnect);
    }
    ask(track("user's " + name));
  }

  void productConnect(const std::string& name, std::int32_t reason, std::uint64_t seen) {
    const bool current = seen == manager_->userRequests();
    journal_.add("product asks: " + name + (current ? "" : " (the user asked since its cause)"));
    if (current && phase_ != Phase::userConnect) {
      phase_ = Phase::productConnect;
      phaseRequest_ = requests_.size();
    }
    manager_->connectWithReason(reason, VpnSessionManagerProtocol::UserRequestsSeen{seen},
                                track("product's " + name));
  }

  void act() {
    switch (draw(20)) {
      case 0:
        userConnect("connect to optimal", [this](auto completion) {
          manager_->connectToOptimalWithReason(129, std::move(completion));
        });
        break;
      case 1:
        userConnect("connect to fr", [this](auto completion) {
          manager_->connectWithReason(129, std::string("fr"), std::nullopt, std::move(completion));
        });
        break;
      case 2:
        userConnect("connect to us", [this](auto completion) {
          manager_->connectWithReason(130, place("us"), std::move(completion));
        });
        break;
      case 3:
      case 4: {
        const std::int32_t reason = draw(2) == 0 ? 128 : 130;
        userAsks("disconnect " + std::to_string(reason), Phase::userDisconnect, reason);
        manager_->disconnectWithReason(reason, track("user's disconnect"));
        break;
      }
      case 5:
        userAsks("change the IP address", Phase::userConnect);
        manager_->changeIpAddressWithDisconnectReason(134, 134, track("user's IP change"));
        break;
      case 6:
        userAsks("change the location to de", Phase::userConnect);
        manager_->changeLocationWithReason(129, place("de"), track("user's change of location"));
        break;
      case 7:
        productConnect("auto-connect", 3, manager_->userRequests());
        break;
      case 8: {
        // The scheduled change carries the count from when its timer was armed. Only a
        // request of the user that reached the VPN since then cancels it.
        if (!armedAt_) armAt();
        // A connect of the user still unanswered is let through first.
        const bool mustRun = !userReachedSinceArmed_ && upAndSteady() && !userRequestPending();
        const int stopsBefore = service_->stopsAsked;
        journal_.add("product asks: scheduled IP change");
        manager_->changeIpAddressWithDisconnectReason(
            12, 7, VpnSessionManagerProtocol::UserRequestsSeen{*armedAt_},
            track("product's scheduled IP change"));
        drain();
        if (mustRun && service_->stopsAsked == stopsBefore) {
          fail("the scheduled IP change was cancelled by a request that changed nothing");
        }
        break;
      }
      case 9:
        userConnect("connect to optimal", [this](auto completion) {
          manager_->connectToOptimalWithReason(129, std::move(completion));
        });
        break;
      case 10:
        journal_.add("product asks: connect once the captive portal lets traffic through");
        if (phase_ != Phase::userConnect) {
          phase_ = Phase::productConnect;
          phaseRequest_.reset();
        }
        manager_->connectWhenCaptivePortalAuthorized();
        break;
      case 11:
        service_->drop();
        break;
      case 12:
        service_->neverAnswerNextStop = true;
        break;
      case 13:
        answerLookups();
        break;
      case 14:
        advance(std::chrono::milliseconds(200 * (1 + draw(100))));
        break;
      default:
        playServiceStep();
        break;
    }
    drain();
  }

  bool userRequestPending() const {
    for (const Request& request : requests_) {
      if (request.answers == 0 && request.name.rfind("user's", 0) == 0) return true;
    }
    return false;
  }

  void armAt() {
    journal_.add("product arms the scheduled IP change");
    armedAt_ = manager_->userRequests();
    userReachedSinceArmed_ = false;
  }

  void playServiceStep() {
    std::vector<std::size_t> ready;
    for (std::size_t index = 0; index < service_->operations.size(); ++index) {
      if (service_->canAdvance(index)) ready.push_back(index);
    }
    if (ready.empty()) {
      answerLookups();
      return;
    }
    service_->advance(ready.at(draw(static_cast<std::uint32_t>(ready.size()))));
  }

  void answerLookups() {
    if (reachability_->checkWithTimeoutAnswer.completeAll(false, std::nullopt, 2) > 0) {
      journal_.add("reachability answered");
    }
    if (hlc_->optimalLocationsWithCriteriaModeAnswer.completeAll(
            std::make_shared<HLCOptimalLocationsList>(
                HLCOptimalLocationsList{{HLCLocationReference{.key = "fr"}}}),
            std::nullopt) > 0) {
      journal_.add("optimal locations answered");
    }
  }

  // Every operation plays out, oldest first, and the clock runs until nothing is left.
  // Longer than every bound a request or the deferred connect waits out.
  static constexpr auto kQuietEnough = 250s;

  void settle() {
    journal_.add("settling");
    auto quiet = 0s;
    while (quiet < kQuietEnough) {
      answerLookups();
      drain();
      bool played = false;
      for (std::size_t index = 0; index < service_->operations.size(); ++index) {
        if (service_->canAdvance(index)) {
          service_->advance(index);
          played = true;
          break;
        }
      }
      drain();
      if (played) {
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
    }
    const bool up = connection_->connected().value();
    switch (phase_) {
      case Phase::none:
        break;
      case Phase::userConnect:
      case Phase::productConnect:
        if (phaseRequest_ && requests_.at(*phaseRequest_).gaveUpWaiting) break;
        if (!up) fail("the VPN ended down, but the last request asked for a connection");
        if (killSwitchOn_ && !killSwitch_->active()) fail("the kill switch ended inactive");
        break;
      case Phase::userDisconnect:
        if (up) fail("the VPN ended up, but the user's last request was a disconnect");
        if (killSwitchOn_ && killSwitch_->active()) {
          fail("the kill switch ended active after the user's disconnect");
        }
        if (connection_->disconnectReason() != lastUserDisconnectReason_) {
          fail("the disconnect reason ended " + std::to_string(connection_->disconnectReason()) +
               ", not the user's " + std::to_string(lastUserDisconnectReason_));
        }
        break;
    }
    if (connection_->disconnecting().value() || connection_->connecting().value()) {
      fail("a request was still under way at the end");
    }
  }

  std::mt19937 random_;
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
  std::shared_ptr<platform::Logger> logger_ = std::make_shared<platform::RecordingLogger>();
  bool logsJournaled_ = false;
  std::shared_ptr<const HLCLocationList> list_ = std::make_shared<HLCLocationList>(
      std::vector<std::shared_ptr<const HLCLocation>>{place("de"), place("fr"), place("us")},
      "optimal.example.net");
  std::shared_ptr<ScriptedService> service_;
  std::shared_ptr<KillSwitch> killSwitch_;
  std::shared_ptr<VpnConnection> connection_;
  std::shared_ptr<VpnSessionManager> manager_;
  std::shared_ptr<Observable<bool>::Observation> pulseObservation_;
  std::shared_ptr<Observable<bool>::Observation> connectedObservation_;

  Phase phase_ = Phase::none;
  // The request that set the phase, when it has a completion.
  std::optional<std::size_t> phaseRequest_;
  Heard lastHeard_ = Heard::none;
  std::int32_t lastUserDisconnectReason_ = 0;
  std::optional<std::uint64_t> armedAt_;
  bool userReachedSinceArmed_ = false;
  std::vector<Request> requests_;
  std::vector<std::string> failures_;
};

// How many actions one sequence plays.
constexpr int kSteps = 24;
// The seeds every run tries; a replayed seed runs alone.
constexpr std::uint32_t kSeeds = 300;

TEST(VpnSessionRandomOrderTest, EveryOrderEndsAsTheLastRequestAsked) {
  std::vector<std::uint32_t> seeds;
  const char* replay = std::getenv("VYR_SESSION_ORDER_SEED");
  if (replay) {
    seeds.push_back(static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10)));
  } else {
    // VYR_SESSION_ORDER_SEEDS tries more seeds than a run does, to look for new orders.
    const char* more = std::getenv("VYR_SESSION_ORDER_SEEDS");
    const auto count = more ? static_cast<std::uint32_t>(std::strtoul(more, nullptr, 10)) : kSeeds;
    for (std::uint32_t seed = 1; seed <= count; ++seed) seeds.push_back(seed);
  }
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

}  // namespace
