/*
 * Turns the product's and the user's connect, disconnect, IP-change and location-change requests
 * into calls on the VPN connection, first resolving a server through the HLC manager by connection
 * mode, country, explicit reference or the server in use. Each request carries the count of the
 * user's requests it was decided under (`asked`); every asynchronous step compares it with the
 * connection's last user request, so a later request cancels an earlier one wherever that one is
 * waiting. The connection's connected and connecting flags are mirrored into this object's own,
 * whose changes drive what the delegate is told; each told state is numbered in `told_` so a slow
 * location lookup cannot overwrite a newer state. A deferred connect polls for a captive portal on
 * its own timer queue, and checks after each connect probe the portal and may disconnect. Objects
 * must come from create, since observe needs a shared owner to exist.
 */
#include "quillet/session/VpnSessionManager.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/KillSwitchActivation.h"

namespace quillet::session {

namespace {

// Reason codes this manager passes to the connection or matches against the reasons the connection
// reports.
constexpr std::int32_t kReasonDeferredConnect = 4;
constexpr std::int32_t kReasonSystemReconnect = 5;
constexpr std::int32_t kReasonCurrentServer = 7;
constexpr std::int32_t kReasonIpChange = 12;
constexpr std::int32_t kReasonPortalAnswerWhileConnected = 13;
constexpr std::int32_t kReasonProbeFailed = 16;
constexpr std::int32_t kReasonUserConnect = 129;
constexpr std::int32_t kReasonLocationChange = 132;
constexpr std::int32_t kReasonMenuIpChange = 134;

// A reason carrying the user-request bit is the user's own: admitConnect counts it with the
// connection, and any request counted later cancels it at its next step.
bool isUserRequest(std::int32_t reason) {
  return (reason & VpnSessionManagerProtocol::kUserRequestBit) != 0;
}

// These reasons are told to the delegate as reconnecting rather than connecting (tellConnecting),
// and a connect with one of them that does not run ends with kCancelled instead of
// kAlreadyConnected.
bool isReconnect(std::int32_t reason) {
  return reason == 2 || reason == kReasonSystemReconnect || reason == kReasonCurrentServer ||
         reason == kReasonLocationChange || reason == kReasonMenuIpChange;
}

// A Halcyra-domain error with no underlying error.
platform::Error sessionError(HalcyraErrorDomain::Code code) {
  return HalcyraErrorDomain::make(code);
}

// What a connect that did not run ends with, as one the connection skipped does.
platform::Error cancelledError(std::int32_t reason) {
  // For example, a skipped connect with kReasonCurrentServer (7) ends with kCancelled, while one
  // with kReasonUserConnect (129) ends with kAlreadyConnected.
  return sessionError(isReconnect(reason) ? HalcyraErrorDomain::kCancelled
                                          : HalcyraErrorDomain::kAlreadyConnected);
}

// The outer code names the session step that failed and the underlying error keeps the backend's
// own; since the inner error is held by pointer, chains can nest, as afterConnectCheck wraps
// twice.
platform::Error wrapping(HalcyraErrorDomain::Code code, const platform::Error& underlying) {
  platform::Error error = HalcyraErrorDomain::make(code);
  error.underlying = std::make_shared<const platform::Error>(underlying);
  return error;
}

// The error a request ends with when the backend gave neither an answer nor an error.
platform::Error orNoAnswer(const platform::OptionalError& error) {
  return error ? *error : HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer);
}

// A stop the connection did not begin: the user asked something after it was decided.
bool isOvertaken(const platform::Error& error) {
  return error.domain == HalcyraErrorDomain::kDomain &&
         error.code == HalcyraErrorDomain::kCancelled;
}

// Text for log lines; an absent error prints as "nil".
std::string printed(const platform::OptionalError& error) {
  return error ? error->description : "nil";
}

// The first reference, but only with a list, no error and at least one entry; an error wins even
// over a non-empty list. The pointer points into the list, so it is valid only while the caller
// holds that list.
const HLCLocationReference* usableReference(
    const std::shared_ptr<const HLCOptimalLocationsList>& list,
    const platform::OptionalError& error) {
  if (!list || error || list->references.empty()) return nullptr;
  return &list->references.front();
}

// Settings keep JSON as string values. Parsing with exceptions off yields a discarded value on
// malformed text, which becomes nullopt here, as does a missing or non-string value.
std::optional<nlohmann::json> parsedJson(const platform::PropertyValue* value) {
  if (!value || !value->asString()) return std::nullopt;
  nlohmann::json json = nlohmann::json::parse(*value->asString(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// An array of objects whose values are all strings; anything else counts as missing.
bool isRecentLocationList(const nlohmann::json& json) {
  if (!json.is_array()) return false;
  for (const auto& entry : json) {
    if (!entry.is_object()) return false;
    for (const auto& member : entry) {
      if (!member.is_string()) return false;
    }
  }
  return true;
}

}  // namespace

// observe registers callbacks that hold weak_from_this, which is empty until a shared pointer owns
// the object, so it runs here after construction and not in the constructor.
std::shared_ptr<VpnSessionManager> VpnSessionManager::create(Dependencies dependencies) {
  std::shared_ptr<VpnSessionManager> manager(new VpnSessionManager(std::move(dependencies)));
  manager->observe();
  return manager;
}

// Without a queue supplied, the deferred-connect timer queue is created on the main queue's clock,
// so deadlines computed from that clock and the ticks agree. The mirrored flags start at the
// connection's present values, and the counter at the stored value or 0.
VpnSessionManager::VpnSessionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      timerQueue_(deps_.captivePortalConnectTimerQueue
                      ? deps_.captivePortalConnectTimerQueue
                      : platform::DispatchQueue::create("captivePortalConnectTimerQueue",
                                                        deps_.mainQueue->clock())),
      connected_(deps_.vpnConnection->connected().value()),
      connecting_(deps_.vpnConnection->connecting().value()),
      connectionCounter_(deps_.defaults->integerForKey(kConnectionCounterKey).value_or(0)) {}

// Drops the registrations made in observe; their closures hold this object only weakly, so
// removing them only releases the connection's records of them.
VpnSessionManager::~VpnSessionManager() {
  deps_.vpnConnection->connected().removeObservation(connectedObservation_);
  deps_.vpnConnection->connecting().removeObservation(connectingObservation_);
  deps_.vpnConnection->ipInfo()->sessionDetails().removeObservation(sessionObservation_);
  // Nothing else can reach the timer now: every block on its queue holds us weakly.
  if (captivePortalConnectTimer_) captivePortalConnectTimer_->invalidate();
}

// Data flows from the connection's flags into connected_ and connecting_, and from connected_ into
// vpnStateChanged, which tells the delegate. Every closure holds a weak pointer and does nothing
// once this object is gone.
void VpnSessionManager::observe() {
  const std::weak_ptr<VpnSessionManager> weakSelf = weak_from_this();
  // Fires after the mirroring observation below sets connected_, with the new and the previous
  // value.
  ownConnectedObservation_ = connected_.observe([weakSelf](bool connected, bool old) {
    const auto self = weakSelf.lock();
    if (!self) return;
    // The connection restates that it is down (its first report, a stop of an idle
    // service); while a connect is under way that is no news, and telling it would show
    // the VPN down in the middle of the connect.
    if (!connected && !old && self->connectUnderWay()) return;
    self->vpnStateChanged(connected);
  });
  // The mirrors keep connected_ and connecting_ readable here without asking the connection, and
  // make the change of connected_ go through this object's own observation.
  connectedObservation_ = deps_.vpnConnection->connected().observe([weakSelf](bool value, bool) {
    if (const auto self = weakSelf.lock()) self->connected_.setValue(value);
  });
  connectingObservation_ = deps_.vpnConnection->connecting().observe([weakSelf](bool value, bool) {
    if (const auto self = weakSelf.lock()) self->connecting_.setValue(value);
  });
  // Called by the connection when the VPN went down without a request of ours; the session id is
  // the dropped session's.
  deps_.vpnConnection->setOnSystemDisconnect(
      [weakSelf](const std::optional<std::string>& sessionId) {
        if (const auto self = weakSelf.lock()) self->systemDisconnected(sessionId);
      });
  // A new session id while up and not stopping means the service brought up another session under
  // the same VPN: the portal is checked again, without disconnecting on a communication error. For
  // example, a previous value with no id followed by one with an id triggers the check; the same
  // id restated does not.
  sessionObservation_ = deps_.vpnConnection->ipInfo()->sessionDetails().observe(
      [weakSelf](const std::optional<SessionDetails>& details,
                 const std::optional<SessionDetails>& previous) {
        const auto self = weakSelf.lock();
        if (!self || !details || !self->connected_.value() ||
            self->deps_.vpnConnection->disconnecting().value()) {
          return;
        }
        const std::optional<std::string> previousId =
            previous ? previous->sessionId : std::optional<std::string>();
        if (details->sessionId != previousId) {
          self->afterConnectCheck(false, self->userRequests());
        }
      });
}

// The connection's value, converted for callers that take seconds as a double.
double VpnSessionManager::connectedTime() const {
  return static_cast<double>(deps_.vpnConnection->connectedTime());
}

// Cached under the mutex because vpnStateChanged sets it from observer callbacks; until it is set,
// the first read takes the connection's reason and keeps it.
std::int32_t VpnSessionManager::connectReason() const {
  std::lock_guard lock(mutex_);
  if (!connectReason_) connectReason_ = deps_.vpnConnection->connectReason();
  return *connectReason_;
}

// Same caching as connectReason, for the reason of the last disconnect.
std::int32_t VpnSessionManager::disconnectReason() const {
  std::lock_guard lock(mutex_);
  if (!disconnectReason_) disconnectReason_ = deps_.vpnConnection->disconnectReason();
  return *disconnectReason_;
}

void VpnSessionManager::setConnectReason(std::int32_t reason) {
  std::lock_guard lock(mutex_);
  connectReason_ = reason;
}

void VpnSessionManager::setDisconnectReason(std::int32_t reason) {
  std::lock_guard lock(mutex_);
  disconnectReason_ = reason;
}

// The mode is stored by the connection as text; unknown or absent text maps as
// connectionModeFromText decides.
ConnectionMode VpnSessionManager::connectionMode() const {
  return connectionModeFromText(deps_.vpnConnection->lastConnectionMode());
}

void VpnSessionManager::setConnectionMode(ConnectionMode mode) {
  deps_.vpnConnection->setLastConnectionMode(std::string(connectionModeText(mode)));
}

// The last step of every connect, with its server known. Order matters: held behind a stop,
// replacing an earlier connect, then storing the mode, then the overtaken check, and only then are
// listeners told and the service asked.
void VpnSessionManager::coreConnect(std::int32_t reason, std::optional<std::string> fqdn,
                                    std::shared_ptr<const HLCLocation> location,
                                    ConnectionMode mode, Completion completion,
                                    std::uint64_t asked) {
  // A user connect following a disconnect for a location change is rerun as a location change, so
  // listeners hear reconnecting and a skip ends with kCancelled.
  if (reason == kReasonUserConnect &&
      deps_.vpnConnection->disconnectReason() == kReasonLocationChange) {
    coreConnect(kReasonLocationChange, std::move(fqdn), std::move(location), mode,
                std::move(completion), asked);
    return;
  }
  const std::weak_ptr<VpnSessionManager> weakSelf = weak_from_this();
  // Rerun this very step, same arguments and same count, when a stop it was held behind ends.
  const auto retry = again([=](VpnSessionManager& self) {
    self.coreConnect(reason, fqdn, location, mode, completion, asked);
  });
  // Ends here when overtaken, held behind a stop, or answered because the VPN is already up.
  if (!mayConnect(reason, asked, completion, location, retry)) return;
  const auto& connection = deps_.vpnConnection;
  if (stopEarlierConnect(reason, asked, completion, location, retry)) return;
  // A connect now under way makes the deferred captive-portal connect pointless.
  stopDeferredConnect();
  setConnectionMode(mode);
  // Storing the mode writes the settings file: a request of the user that came meanwhile
  // ends this connect before listeners hear of it or the service is asked.
  if (endIfOvertaken(reason, asked, completion, location)) return;
  tellConnecting(reason, location);
  // The completion distinguishes four ends: skipped by the connection, stopped by a captive
  // portal, failed with an error, or connected.
  connection->connectWithReason(
      reason, fqdn, asked,
      [weakSelf, reason, location, completion, asked, retry](bool skipped, bool captivePortal,
                                                             const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        // The connection did not run it; a later user request or an earlier connect still in hand
        // decides the end before it is reported as cancelled.
        if (skipped) {
          if (self->endIfOvertaken(reason, asked, completion, location)) return;
          // Skipped, it is not carried: the connect under way is still the earlier one.
          if (self->stopEarlierConnect(reason, asked, completion, location, retry)) return;
          self->endCancelledConnect(reason, location, completion);
          return;
        }
        // The portal failure is reported to the delegate before the completion, like the other
        // failures.
        if (captivePortal) {
          const auto portalError = sessionError(HalcyraErrorDomain::kCaptivePortal);
          self->deps_.delegate->connectFailed(*self, reason, portalError, location);
          completion(portalError);
          return;
        }
        // A system reconnect that fails is reported as the session ended by unreachability; every
        // other reason as a failed connect, both wrapping the connection's error.
        if (error) {
          const auto failure = wrapping(reason == kReasonSystemReconnect
                                            ? HalcyraErrorDomain::kSessionEndedUnreachable
                                            : HalcyraErrorDomain::kSessionConnectFailed,
                                        *error);
          self->deps_.delegate->connectFailed(*self, reason, failure, location);
          completion(failure);
          return;
        }
        // The counter is bumped and stored before the completion. The delayed check runs only if
        // no other connect succeeded meanwhile: with counter 4 this stores 5, and the check goes
        // ahead only if the counter still reads 5 and the VPN is up and not stopping.
        const std::int64_t counter = self->connectionCounter_.value();
        self->connectionCounter_.setValue(counter + 1);
        self->deps_.defaults->setObject(counter + 1, kConnectionCounterKey);
        completion(std::nullopt);
        // This check disconnects on a communication error, unlike the check made on a session
        // change.
        self->deps_.mainQueue->after(kAfterConnectCheckDelay, [weakSelf, counter, asked] {
          const auto manager = weakSelf.lock();
          if (!manager || !manager->connected_.value() ||
              manager->deps_.vpnConnection->disconnecting().value() ||
              manager->connectionCounter_.value() != counter + 1) {
            return;
          }
          manager->afterConnectCheck(true, asked);
        });
      });
}

// An already-up user connect is answered before it is counted as a new request; otherwise it is
// counted (user reasons) and routed by mode.
void VpnSessionManager::connectWithReason(std::int32_t reason, Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  if (const auto asked = admitConnect(reason, completion)) {
    connectByMode(reason, std::move(completion), false, *asked);
  }
}

// The caller's seen count replaces the already-up shortcut: admitConnect cancels the request if
// the user asked anything since that count.
void VpnSessionManager::connectWithReason(std::int32_t reason, UserRequestsSeen seen,
                                          Completion completion) {
  if (const auto asked = admitConnect(reason, completion, seen.count)) {
    connectByMode(reason, std::move(completion), false, *asked);
  }
}

// Picks the server by mode. fellBack marks that one fallback was already taken, so failures
// further down end the request instead of looping.
void VpnSessionManager::connectByMode(std::int32_t reason, Completion completion, bool fellBack,
                                      std::uint64_t asked) {
  if (endIfOvertaken(reason, asked, completion)) return;
  const ConnectionMode mode = connectionMode();
  // These reasons reconnect to the server the VPN manager names as current; without one they go to
  // an optimal server.
  if (reason == kReasonCurrentServer || reason == kReasonMenuIpChange) {
    deps_.vpnConnection->vpnManager()->currentFqdn(
        [weakSelf = weak_from_this(), reason, mode, completion, fellBack, asked](
            const std::optional<std::string>& fqdn, const platform::OptionalError&) {
          const auto self = weakSelf.lock();
          if (!self) return;
          if (fqdn) {
            self->connectByReference(reason, HLCLocationReference{.fqdn = fqdn}, mode, completion,
                                     fellBack, asked);
          } else {
            self->connectToOptimal(reason, completion, fellBack, asked);
          }
        });
    return;
  }
  // Gateway mode falls through to the location the user has, or optimal if none resolves.
  switch (mode) {
    case ConnectionMode::freeCountry:
      connectToFreeCountry(reason, std::move(completion), fellBack, asked);
      return;
    case ConnectionMode::optimal:
      connectToOptimal(reason, std::move(completion), fellBack, asked);
      return;
    case ConnectionMode::gateway:
      break;
  }
  currentLocation(
      [weakSelf = weak_from_this(), reason, completion, fellBack, asked](
          std::shared_ptr<const HLCLocation> location, std::shared_ptr<const HLCLocationList>) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (location) {
          self->coreConnect(reason, location->fqdn, location, ConnectionMode::gateway, completion,
                            asked);
        } else {
          self->connectToOptimal(reason, completion, fellBack, asked);
        }
      });
}

// Public entry: same admission as connectWithReason, then straight to an optimal server.
void VpnSessionManager::connectToOptimalWithReason(std::int32_t reason, Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  if (const auto asked = admitConnect(reason, completion)) {
    connectToOptimal(reason, std::move(completion), false, *asked);
  }
}

// Listeners hear connecting before the lookup. The first optimal reference is used; failing that,
// the location list's fallback optimal fqdn; failing both, the request fails with the user's
// location resolved for the report.
void VpnSessionManager::connectToOptimal(std::int32_t reason, Completion completion, bool fellBack,
                                         std::uint64_t asked) {
  if (!mayConnect(reason, asked, completion, nullptr, again([=](VpnSessionManager& self) {
                    self.connectToOptimal(reason, completion, fellBack, asked);
                  }))) {
    return;
  }
  tellConnecting(reason, nullptr);
  deps_.hlcManagerv4->optimalLocationsWithCriteriaMode(
      kCriteriaOptimal, true, std::nullopt, std::nullopt,
      [weakSelf = weak_from_this(), reason, completion, fellBack, asked](
          std::shared_ptr<const HLCOptimalLocationsList> list,
          const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (const auto* reference = usableReference(list, error)) {
          self->connectByReference(reason, *reference, ConnectionMode::optimal, completion,
                                   fellBack, asked);
          return;
        }
        // No usable optimal reference: the location list's fallback is the next choice.
        self->deps_.hlcManagerv4->locationListWithCompletion(
            [weakSelf, reason, completion, fellBack, asked](
                std::shared_ptr<const HLCLocationList> locations,
                const platform::OptionalError& listError) {
              const auto manager = weakSelf.lock();
              if (!manager) return;
              if (locations) {
                manager->connectByReference(
                    reason, HLCLocationReference{.fqdn = locations->fallbackOptimalLocationFqdn()},
                    ConnectionMode::optimal, completion, fellBack, asked);
                return;
              }
              // Neither list answered: the error is the list's, or kNoUsableAnswer when it gave
              // none.
              manager->failWithoutServer(reason, orNoAnswer(listError), completion, true, asked);
            });
      });
}

void VpnSessionManager::connectToFreeCountryWithReason(std::int32_t reason, Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  if (const auto asked = admitConnect(reason, completion)) {
    connectToFreeCountry(reason, std::move(completion), false, *asked);
  }
}

// A failed lookup falls back once to connectByMode with fellBack set. For example, in free-country
// mode: connectByMode(false) reaches here, the lookup fails, connectByMode(true) reaches here
// again, and the second failure ends the request.
void VpnSessionManager::connectToFreeCountry(std::int32_t reason, Completion completion,
                                             bool fellBack, std::uint64_t asked) {
  if (!mayConnect(reason, asked, completion, nullptr, again([=](VpnSessionManager& self) {
                    self.connectToFreeCountry(reason, completion, fellBack, asked);
                  }))) {
    return;
  }
  // Told through the delegate directly, so a free-country connect is always announced as
  // connecting, never reconnecting.
  noteTold(Told::connecting);
  deps_.delegate->connecting(*this, reason, nullptr);
  deps_.hlcManagerv4->optimalLocationsWithCriteriaMode(
      kCriteriaFreeCountry, true, std::nullopt, std::nullopt,
      [weakSelf = weak_from_this(), reason, completion, fellBack, asked](
          std::shared_ptr<const HLCOptimalLocationsList> list,
          const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (const auto* reference = usableReference(list, error)) {
          self->connectByReference(reason, *reference, ConnectionMode::freeCountry, completion,
                                   fellBack, asked);
          return;
        }
        self->deps_.logger->write(platform::LogLevel::Error,
                                  "connectToFreeCountry(reason:completion:)", __FILE__, __LINE__,
                                  "Failed to get free country location: " + printed(error));
        if (fellBack) {
          self->failWithoutServer(reason, orNoAnswer(error), completion, false, asked);
          return;
        }
        self->connectByMode(reason, completion, true, asked);
      });
}

void VpnSessionManager::connectWithReason(std::int32_t reason, const std::string& countryId,
                                          const std::optional<std::string>& stateId,
                                          Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  if (const auto asked = admitConnect(reason, completion)) {
    connectToCountry(reason, countryId, stateId, std::move(completion), *asked);
  }
}

// A country lookup that fails falls back to the stored mode with fellBack false, so that mode
// keeps its own single fallback.
void VpnSessionManager::connectToCountry(std::int32_t reason, const std::string& countryId,
                                         const std::optional<std::string>& stateId,
                                         Completion completion, std::uint64_t asked) {
  if (!mayConnect(reason, asked, completion, nullptr, again([=](VpnSessionManager& self) {
                    self.connectToCountry(reason, countryId, stateId, completion, asked);
                  }))) {
    return;
  }
  noteTold(Told::connecting);
  deps_.delegate->connecting(*this, reason, nullptr);
  deps_.hlcManagerv4->optimalLocationsWithCriteriaMode(
      kCriteriaCountry, false, countryId, stateId,
      [weakSelf = weak_from_this(), reason, countryId, stateId, completion, asked](
          std::shared_ptr<const HLCOptimalLocationsList> list,
          const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (const auto* reference = usableReference(list, error)) {
          self->connectByReference(reason, *reference, ConnectionMode::gateway, completion, false,
                                   asked);
          return;
        }
        self->deps_.logger->write(
            platform::LogLevel::Error, "connect(reason:countryId:stateId:completion:)", __FILE__,
            __LINE__,
            "Failed to get optimal location (country ID: " + countryId +
                ", state ID: " + stateId.value_or("") + "): " + printed(error));
        self->connectByMode(reason, completion, false, asked);
      });
}

// Public entry with an explicit reference; the mode given is the one stored if the connect
// proceeds.
void VpnSessionManager::connect(std::int32_t reason, const HLCLocationReference& location,
                                ConnectionMode mode, Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  if (const auto asked = admitConnect(reason, completion)) {
    connectByReference(reason, location, mode, std::move(completion), false, *asked);
  }
}

// Resolves a reference through the location list. The list's fallback fqdn connects with no
// location; a known location connects with it; an optimal reference not found is retried once as
// an optimal connect; anything else fails as not in the list.
void VpnSessionManager::connectByReference(std::int32_t reason,
                                           const HLCLocationReference& reference,
                                           ConnectionMode mode, Completion completion,
                                           bool fellBack, std::uint64_t asked) {
  if (endIfOvertaken(reason, asked, completion)) return;
  deps_.hlcManagerv4->locationListWithCompletion(
      [weakSelf = weak_from_this(), reason, reference, mode, completion, fellBack, asked](
          std::shared_ptr<const HLCLocationList> list, const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (!list) {
          self->failWithoutServer(reason, orNoAnswer(error), completion, false, asked);
          return;
        }
        // Compared only when the reference has an fqdn, so a reference by key never matches the
        // fallback.
        if (reference.fqdn && reference.fqdn == list->fallbackOptimalLocationFqdn()) {
          self->coreConnect(reason, reference.fqdn, nullptr, mode, completion, asked);
          return;
        }
        if (const auto location = list->location(reference)) {
          self->coreConnect(reason, location->fqdn, location, mode, completion, asked);
          return;
        }
        // The optimal choice may have gone stale; one more optimal lookup is allowed, marked as
        // fallen back.
        if (mode == ConnectionMode::optimal && !fellBack) {
          self->connectToOptimal(reason, completion, true, asked);
          return;
        }
        self->failWithoutServer(reason, sessionError(HalcyraErrorDomain::kLocationNotInList),
                                completion, false, asked);
        // Optimal references failing here already had their one retry; only other modes refresh
        // the caches.
        if (mode == ConnectionMode::optimal) return;
        // The list did not know a place the backend named: it may be out of date.
        const auto& hlc = self->deps_.hlcManagerv4;
        // Invalidating first makes the next list request fetch anew; the optimal cache is
        // refreshed only if that fetch returns a list.
        hlc->locationListInvalidateCache();
        hlc->locationListWithCompletion(
            [hlc](std::shared_ptr<const HLCLocationList> fresh, const platform::OptionalError&) {
              if (fresh) hlc->optimalLocationsRefreshCache();
            });
      });
}

// resolveLocation is set only by connectToOptimal's last failure, where no server was chosen; the
// delegate then gets the user's current location with the error.
void VpnSessionManager::failWithoutServer(std::int32_t reason, const platform::Error& error,
                                          const Completion& completion, bool resolveLocation,
                                          std::uint64_t asked) {
  if (endIfOvertaken(reason, asked, completion)) return;
  if (!resolveLocation) {
    deps_.delegate->connectFailed(*this, reason, error, nullptr);
    completion(error);
    return;
  }
  currentLocation(
      [weakSelf = weak_from_this(), reason, error, completion](
          std::shared_ptr<const HLCLocation> location, std::shared_ptr<const HLCLocationList>) {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->deps_.delegate->connectFailed(*self, reason, error, location);
        completion(error);
      });
}

// The location's fqdn is taken before the location is moved; a null location connects with no
// fqdn.
void VpnSessionManager::connectWithReason(std::int32_t reason,
                                          std::shared_ptr<const HLCLocation> location,
                                          Completion completion) {
  if (answeredAlreadyUp(reason, completion)) return;
  auto fqdn = location ? std::optional<std::string>(location->fqdn) : std::nullopt;
  if (const auto asked = admitConnect(reason, completion)) {
    coreConnect(reason, std::move(fqdn), std::move(location), ConnectionMode::gateway,
                std::move(completion), *asked);
  }
}

// While down this is a plain connect. While up it is a disconnect followed by a connect, both
// under kReasonLocationChange, the connect running after the stop.
void VpnSessionManager::changeLocationWithReason(std::int32_t reason,
                                                 std::shared_ptr<const HLCLocation> location,
                                                 Completion completion) {
  auto fqdn = location ? std::optional<std::string>(location->fqdn) : std::nullopt;
  if (!connected_.value()) {
    if (const auto asked = admitConnect(reason, completion)) {
      coreConnect(reason, std::move(fqdn), std::move(location), ConnectionMode::gateway,
                  std::move(completion), *asked);
    }
    return;
  }
  // The connect is asked with this very request, so only a later one cancels it.
  const auto asked = admitConnect(kReasonLocationChange, completion);
  if (!asked) return;
  // The connect runs with the same count as the request, so endIfOvertaken in coreConnect stops it
  // only for a request counted later.
  runDisconnectThen(kReasonLocationChange, kReasonLocationChange, *asked,
                    again([fqdn, location, completion, asked](VpnSessionManager& self) {
                      self.coreConnect(kReasonLocationChange, fqdn, location,
                                       ConnectionMode::gateway, completion, *asked);
                    }),
                    completion);
}

void VpnSessionManager::changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                            std::int32_t connectReason,
                                                            Completion completion) {
  changeIpAddress(disconnectReason, connectReason, std::nullopt, std::move(completion));
}

void VpnSessionManager::changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                            std::int32_t connectReason,
                                                            UserRequestsSeen seen,
                                                            Completion completion) {
  changeIpAddress(disconnectReason, connectReason, seen.count, std::move(completion));
}

// Product-initiated changes go ahead only on a VPN that is up, not stopping, and not up merely
// because a disconnect did not take effect; a user's change skips these checks.
void VpnSessionManager::changeIpAddress(std::int32_t disconnectReason, std::int32_t connectReason,
                                        std::optional<std::uint64_t> seen, Completion completion) {
  // The product changes the address of a VPN that is up, never one that goes down, nor
  // one that is up only because the service did not carry out a disconnect.
  const auto& connection = deps_.vpnConnection;
  if (!isUserRequest(disconnectReason)) {
    const char* skipped = nullptr;
    if (!connection->connected().value() || connection->disconnecting().value()) {
      skipped = " skipped, the VPN is not up";
    } else if (connection->disconnectStands()) {
      skipped = " skipped, a disconnect of the VPN stands";
    }
    if (skipped) {
      deps_.logger->info("IP change with reason " + std::to_string(disconnectReason) + skipped);
      // Ended as a skipped connect of that reason would be, without counting a request.
      completion(cancelledError(disconnectReason));
      return;
    }
  }
  // Counts a user change as a connect request, so the stop and its following connect share one
  // count.
  const auto asked = admitConnect(disconnectReason, completion, seen);
  if (!asked) return;
  // After the stop, the connect is routed by mode under connectReason, not the disconnect's
  // reason.
  runDisconnectThen(disconnectReason, connectReason, *asked,
                    again([connectReason, completion, asked](VpnSessionManager& self) {
                      self.connectByMode(connectReason, completion, false, *asked);
                    }),
                    completion);
}

// Product disconnects carry the user-request count of the moment, so the connection refuses them
// if the user asks something later; the user's own disconnects are counted by the connection
// itself.
void VpnSessionManager::disconnectWithReason(std::int32_t reason, Completion completion) {
  if (!isUserRequest(reason)) {
    disconnectAsDecided(reason, userRequests(), std::move(completion));
    return;
  }
  // Listeners hear "disconnecting" before the count tells a connect waiting for a lookup
  // that it is overtaken, so that connect's end and the VPN's own restated end are one
  // "disconnected", not two. The connection counts the disconnect as it begins the stop,
  // so no request of the user's lands between the two.
  const std::uint64_t told = tellDisconnecting(reason);
  deps_.vpnConnection->userDisconnectWithReason(reason, stopAnswer(told, std::move(completion)));
}

// decided is the count the disconnect was decided under; the checks after a connect pass the count
// they saw when they began.
void VpnSessionManager::disconnectAsDecided(std::int32_t reason, std::uint64_t decided,
                                            Completion completion) {
  const std::uint64_t told = tellDisconnecting(reason);
  deps_.vpnConnection->disconnectWithReason(reason, stopAnswer(told, std::move(completion)),
                                            decided);
}

// Only a user connect while up and not stopping qualifies. The connection returns the request's
// count when it takes the connect as already satisfied; without one the connect proceeds normally.
bool VpnSessionManager::answeredAlreadyUp(std::int32_t reason, const Completion& completion) {
  const auto& connection = deps_.vpnConnection;
  if (!isUserRequest(reason) || !connected_.value() || connection->disconnecting().value()) {
    return false;
  }
  const auto noted = connection->noteUserConnectWhileUp();
  if (!noted) return false;
  // Marked answered so connectUnderWay does not see this request as a connect still pending.
  noteAnswered(*noted);
  answerAlreadyConnected(reason, completion);
  return true;
}

void VpnSessionManager::answerAlreadyConnected(std::int32_t reason, const Completion& completion) {
  // Up as the user's connect asks, the kill switch too: a disconnect the service refused
  // may have lifted it. The product's connects change nothing then.
  if (isUserRequest(reason)) activateKillSwitchIfEnabled(deps_.vpnConnection->killSwitch());
  completion(sessionError(HalcyraErrorDomain::kAlreadyConnected));
}

// A user connect is pending while its count is above the highest answered one. For example, last
// request 7 wanting a connection with answered_ 6 is pending; with answered_ 7 it is not.
bool VpnSessionManager::connectUnderWay() const {
  const auto last = deps_.vpnConnection->lastUserRequest();
  const bool userConnectPending = last.wantsConnection && answered_.load() < last.count;
  return userConnectPending || deps_.vpnConnection->connecting().value();
}

// True, and logged, when any user request was counted after seen.
bool VpnSessionManager::userAskedSince(std::uint64_t seen, std::string_view what) const {
  if (userRequests() == seen) return false;
  deps_.logger->info(std::string(what) + " cancelled by a later request of the user");
  return true;
}

// User connects are counted and their completion is wrapped to mark the count answered. Other
// connects are cancelled when the user asked anything since seen, or when a user connect is still
// unanswered, so the product never races the user's own connect.
std::optional<std::uint64_t> VpnSessionManager::admitConnect(std::int32_t reason,
                                                             Completion& completion,
                                                             std::optional<std::uint64_t> seen) {
  if (isUserRequest(reason)) {
    const std::uint64_t asked = deps_.vpnConnection->countUserRequest(true);
    completion = [weakSelf = weak_from_this(), asked,
                  answer = std::move(completion)](const platform::OptionalError& error) {
      if (const auto self = weakSelf.lock()) self->noteAnswered(asked);
      answer(error);
    };
    return asked;
  }
  if (seen && userAskedSince(*seen, "Connect with reason " + std::to_string(reason))) {
    completion(cancelledError(reason));
    return std::nullopt;
  }
  // The request carries the count it was decided under: read again, it could be a later
  // request's, which the connection would then take it for.
  const auto last = deps_.vpnConnection->lastUserRequest();
  // For example, last request 5 wanting a connection with answered_ 5 proceeds under count 5; with
  // answered_ 4 the user's connect is still running and this one gives way.
  if (!last.wantsConnection || answered_.load() >= last.count) return seen.value_or(last.count);
  deps_.logger->info("Connect with reason " + std::to_string(reason) +
                     " gives way to the connect the user asked");
  completion(cancelledError(reason));
  return std::nullopt;
}

// Raises answered_ to asked and never lowers it, so answers arriving out of order keep the
// highest: with answered_ 8, asked 6 leaves it 8.
void VpnSessionManager::noteAnswered(std::uint64_t asked) {
  std::uint64_t answered = answered_.load();
  while (answered < asked && !answered_.compare_exchange_weak(answered, asked)) {
  }
}

// Shared by location and IP changes: listeners hear disconnecting, then the connection stops the
// VPN, with step following the stop unless a later request takes its place.
void VpnSessionManager::runDisconnectThen(std::int32_t disconnectReason, std::int32_t connectReason,
                                          std::uint64_t asked, std::function<void()> step,
                                          Completion completion) {
  const std::uint64_t told = tellDisconnecting(disconnectReason);
  // A new change starts unfailed; tellStateAfterStop sets the flag if this stop fails, and
  // vpnStateChanged reads it to decide whether the gap is told.
  changeFailed_ = false;
  const Completion stopFailed = stopAnswer(told, completion);
  const auto replaced = heldConnectDropped(connectReason, asked, nullptr, completion);
  // The request's connect follows the stop however long it takes; it goes no further when
  // a later request takes its place or the stop ends with the VPN still up.
  deps_.vpnConnection->disconnectWithReason(
      disconnectReason,
      afterStop(connectReason, std::move(step),
                [stopFailed, replaced](const platform::OptionalError& error) {
                  // With an error, the stop ended with the VPN still up, or was overtaken:
                  // answered as a stop. Without one, the following connect was dropped for a later
                  // request: ended as a skipped connect.
                  if (error) {
                    stopFailed(error);
                  } else {
                    replaced(error);
                  }
                }),
      asked);
}

// Also stops the deferred connect. noteTold returns no value only for a repeated disconnected
// state, so the dereference always has one here.
std::uint64_t VpnSessionManager::tellDisconnecting(std::int32_t reason) {
  stopDeferredConnect();
  const std::uint64_t told = *noteTold(Told::disconnecting);
  deps_.delegate->disconnecting(*this, reason);
  return told;
}

// Wraps a disconnect's completion so listeners are told where the VPN ended before the completion
// runs; told is the number of the disconnecting state this request announced.
VpnSessionManager::Completion VpnSessionManager::stopAnswer(std::uint64_t told,
                                                            Completion completion) {
  return [weakSelf = weak_from_this(), completion = std::move(completion),
          told](const platform::OptionalError& error) {
    if (const auto self = weakSelf.lock()) {
      // A stop overtaken before it began failed nothing: the later request tells its state.
      self->tellStateAfterStop(told, error.has_value() && !isOvertaken(*error),
                               [completion, error] { completion(error); });
    }
  };
}

// Location is resolved first, so the state told carries it; then runs the completion whatever was
// told.
void VpnSessionManager::tellStateAfterStop(std::uint64_t told, bool failed,
                                           std::function<void()> then) {
  currentLocation([weakSelf = weak_from_this(), told, failed, then = std::move(then)](
                      std::shared_ptr<const HLCLocation> location,
                      std::shared_ptr<const HLCLocationList> list) {
    const auto self = weakSelf.lock();
    if (!self) return;
    const auto& connection = self->deps_.vpnConnection;
    if (failed) self->changeFailed_ = true;
    // The gap of an IP change left untold replaced nothing where the change failed: its
    // connect will not come, so its end is told.
    const bool replaced = self->stateReplacedSince(told) &&
                          !(failed && self->statesTold() == self->gapNotTold_.load());
    // Listeners must not stay in the disconnecting state, nor hear of a connection that
    // is going down.
    if (!connection->disconnecting().value() && !replaced) {
      if (connection->connected().value()) {
        self->tellConnected(connection->connectReason(), location, list);
      } else if (!connection->connecting().value()) {
        // Down, with nothing to follow (the gap of an IP change that failed included).
        self->tellDisconnected(connection->disconnectReason(), location);
      }
    }
    then();
  });
}

// Any later count overtakes, connect or disconnect. For a later disconnect with the connection
// neither connecting nor up, listeners hear disconnected here, since no later connect will tell
// them anything.
bool VpnSessionManager::endIfOvertaken(std::int32_t reason, std::uint64_t asked,
                                       const Completion& completion,
                                       const std::shared_ptr<const HLCLocation>& location) {
  const auto last = deps_.vpnConnection->lastUserRequest();
  if (last.count == asked) return false;
  deps_.logger->info("Connect with reason " + std::to_string(reason) +
                     " cancelled by a later request");
  // A later connect tells listeners of its own steps; after a disconnect they end where
  // the connection is.
  const auto& connection = deps_.vpnConnection;
  if (!last.wantsConnection && !connection->connecting().value() &&
      !connection->connected().value()) {
    tellDisconnected(connection->disconnectReason(), location);
  }
  completion(cancelledError(reason));
  return true;
}

// Steps built here hold the manager weakly, so a held or retried step does nothing after it is
// gone.
std::function<void()> VpnSessionManager::again(std::function<void(VpnSessionManager&)> step) {
  return [weakSelf = weak_from_this(), step = std::move(step)] {
    if (const auto self = weakSelf.lock()) step(*self);
  };
}

// True only when the connect may go to the service: not overtaken, not held behind a stop, not
// already up. On false the completion was either called or handed to the held step.
bool VpnSessionManager::mayConnect(std::int32_t reason, std::uint64_t asked,
                                   const Completion& completion,
                                   const std::shared_ptr<const HLCLocation>& location,
                                   std::function<void()> retry) {
  if (endIfOvertaken(reason, asked, completion, location)) return false;
  // True when a stop is under way and this connect now follows it; its retry then reruns the
  // calling step after the stop.
  if (deps_.vpnConnection->followStop(
          afterStop(reason, retry, heldConnectDropped(reason, asked, location, completion)),
          asked)) {
    deps_.logger->info("Connect held until the VPN is down");
    return false;
  }
  if (connected_.value()) {
    // Up for a connect asked before this one of the user's, which takes its place.
    if (isUserRequest(reason) && stopEarlierConnect(reason, asked, completion, location, retry)) {
      return false;
    }
    answerAlreadyConnected(reason, completion);
    return false;
  }
  return true;
}

// The run step waits for one location lookup before posting the step to the main queue, so the
// disconnected state, resolved by the same lookup path first, reaches listeners before the new
// connect's connecting.
quillet::VpnConnection::AfterStop VpnSessionManager::afterStop(
    std::int32_t reason, std::function<void()> step,
    std::function<void(const platform::OptionalError&)> dropped) {
  return {.reason = reason,
          .run =
              [weakSelf = weak_from_this(), step = std::move(step)] {
                const auto self = weakSelf.lock();
                if (!self) return;
                // Listeners hear that the VPN is down once its location is resolved;
                // resolving it here too, after that, keeps them from hearing of the
                // request's connect first.
                self->currentLocation(
                    [mainQueue = self->deps_.mainQueue, step](
                        std::shared_ptr<const HLCLocation>,
                        std::shared_ptr<const HLCLocationList>) { mainQueue->async(step); });
              },
          .dropped = std::move(dropped)};
}

// The completion is captured by value, so the held connect can still end after its caller's frame
// is gone.
std::function<void(const platform::OptionalError&)> VpnSessionManager::heldConnectDropped(
    std::int32_t reason, std::uint64_t asked, const std::shared_ptr<const HLCLocation>& location,
    const Completion& completion) {
  // Whatever the stop's end, a connect that did not follow it ends as a skipped one does.
  return [weakSelf = weak_from_this(), reason, asked, location,
          completion](const platform::OptionalError&) {
    const auto self = weakSelf.lock();
    if (!self || self->endIfOvertaken(reason, asked, completion, location)) return;
    self->endCancelledConnect(reason, location, completion);
  };
}

// Replaces the connection only when the connection's carried request is older than asked, asked is
// still the last user request, and the VPN is connecting or up. For example, carried 3, asked 5,
// last 5 and connecting: the earlier connect is stopped and this one follows.
bool VpnSessionManager::stopEarlierConnect(std::int32_t reason, std::uint64_t asked,
                                           const Completion& completion,
                                           const std::shared_ptr<const HLCLocation>& location,
                                           std::function<void()> retry) {
  const auto& connection = deps_.vpnConnection;
  if (connection->carriedRequest() >= asked || userRequests() != asked ||
      (!connection->connecting().value() && !connection->connected().value())) {
    return false;
  }
  deps_.logger->info("Connect with reason " + std::to_string(reason) +
                     " stops the connect asked before it");
  deps_.vpnConnection->replaceConnectWithReason(
      reason,
      afterStop(reason, std::move(retry), heldConnectDropped(reason, asked, location, completion)),
      asked);
  return true;
}

// A repeated disconnected state is dropped unless again is set or a re-announce is pending, which
// the tell consumes.
void VpnSessionManager::tellDisconnected(std::int32_t reason,
                                         const std::shared_ptr<const HLCLocation>& location,
                                         bool again) {
  if (!noteTold(Told::disconnected, again || reannouncePending_.load())) return;
  reannouncePending_ = false;
  deps_.delegate->disconnected(*this, reason, location);
}

// Connected is always told, even when restated.
void VpnSessionManager::tellConnected(std::int32_t reason,
                                      const std::shared_ptr<const HLCLocation>& location,
                                      const std::shared_ptr<const HLCLocationList>& list) {
  noteTold(Told::connected);
  reannouncePending_ = false;
  deps_.delegate->connected(*this, reason, location, list);
}

// told_ holds a sequence number above kToldStateBits and the last told state below. This bumps the
// sequence without changing the state bits and returns the new number: with sequence 3 it returns
// 4.
std::uint64_t VpnSessionManager::decideState() {
  return (told_.fetch_add(std::uint64_t{1} << kToldStateBits) >> kToldStateBits) + 1;
}

// CAS loop that bumps the sequence and stores state together, returning the new sequence. No value
// only for a disconnected state told again without again set.
std::optional<std::uint64_t> VpnSessionManager::noteTold(Told state, bool again) {
  const auto last = static_cast<std::uint64_t>(state);
  std::uint64_t old = told_.load();
  std::uint64_t next = 0;
  do {
    if (!again && state == Told::disconnected &&
        (old & ((std::uint64_t{1} << kToldStateBits) - 1)) == last) {
      return std::nullopt;
    }
    // For example, sequence 4 with state bits holding connecting, told connected, becomes sequence
    // 5 with connected's bits.
    next = (((old >> kToldStateBits) + 1) << kToldStateBits) | last;
  } while (!told_.compare_exchange_weak(old, next));
  return next >> kToldStateBits;
}

// The told state is connecting either way; only the delegate call differs by reason.
void VpnSessionManager::tellConnecting(std::int32_t reason,
                                       const std::shared_ptr<const HLCLocation>& location) {
  noteTold(Told::connecting);
  if (isReconnect(reason)) {
    deps_.delegate->reconnecting(*this, reason, location);
  } else {
    deps_.delegate->connecting(*this, reason, location);
  }
}

// A newer connect owning the connecting or connected state tells its own steps, so disconnected is
// told only when the connection is idle.
void VpnSessionManager::endCancelledConnect(std::int32_t reason,
                                            const std::shared_ptr<const HLCLocation>& location,
                                            const Completion& completion) {
  // Listeners heard of this connect; they end where the connection is, unless a newer
  // connect owns the state by now.
  const auto& connection = deps_.vpnConnection;
  if (!connection->connecting().value() && !connection->connected().value()) {
    tellDisconnected(connection->disconnectReason(), location);
  }
  completion(cancelledError(reason));
}

// When the connection knows no location in gateway mode, the user's preferred location from the
// settings is looked up in the list; absent or unknown keys give no location.
void VpnSessionManager::currentLocation(LocationCompletion completion) {
  deps_.vpnConnection->currentLocation(
      [weakSelf = weak_from_this(), completion](std::shared_ptr<const HLCLocation> location,
                                                std::shared_ptr<const HLCLocationList> list) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (location || !list || self->connectionMode() != ConnectionMode::gateway) {
          completion(location, list);
          return;
        }
        const auto key = self->preferredLocationKey();
        completion(key ? list->location(HLCLocationReference{.key = key}) : nullptr, list);
      });
}

// The preferred location is a JSON object stored as text in the user settings dictionary; only a
// string "id" is taken.
std::optional<std::string> VpnSessionManager::preferredLocationKey() const {
  const auto settings = deps_.defaults->dictionaryForKey(kUserSettingsKey);
  if (!settings) return std::nullopt;
  const auto entry = settings->find(kPreferredLocationKey);
  const auto json = parsedJson(entry == settings->end() ? nullptr : &entry->second);
  if (!json || !json->is_object()) return std::nullopt;
  const auto id = json->find("id");
  if (id == json->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Puts the location first, drops its earlier entry, and keeps at most kMaxRecentLocations. For
// example, stored [b, a, c] with location a and a maximum of 3 becomes [a, b, c].
void VpnSessionManager::recordRecentLocation(const HLCLocation& location) {
  auto settings = deps_.defaults->dictionaryForKey(kUserSettingsKey)
                      .value_or(platform::PropertyValue::Dictionary{});
  nlohmann::json recent = nlohmann::json::array();
  {
    const auto entry = settings.find(kRecentLocationListKey);
    const auto json = parsedJson(entry == settings.end() ? nullptr : &entry->second);
    // Stored text that is not a valid list starts the list afresh rather than failing.
    if (json && isRecentLocationList(*json)) recent = *json;
  }
  nlohmann::json kept = nlohmann::json::array({{{"id", location.key}}});
  for (auto& entry : recent) {
    // Stops once full; with the new entry counted, older entries beyond the maximum are dropped.
    if (kept.size() == kMaxRecentLocations) break;
    const auto id = entry.find("id");
    if (id != entry.end() && *id == location.key) continue;
    kept.push_back(std::move(entry));
  }
  std::string text;
  // nlohmann's dump throws on strings that are not valid UTF-8; then nothing is stored.
  try {
    text = kept.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // text that is not UTF-8 cannot be written
  }
  settings[kRecentLocationListKey] = std::move(text);
  // The whole settings dictionary is written back, with the other keys read above unchanged.
  if (const auto error = deps_.defaults->setObject(std::move(settings), kUserSettingsKey)) {
    deps_.logger->error("Cannot store the recent locations: " + error->description);
  }
}

void VpnSessionManager::globalStatusWithConnectionError(
    const platform::OptionalError& error, std::shared_ptr<const HLCLocation> location,
    const std::optional<std::string>& connectionState, StatusCompletion completion) {
  // The event is built by the events counter with the present connection counter and handed to the
  // completion as built.
  deps_.eventsCounter->makeSessionEvent(
      error, std::move(location), connectionCounter_.value(), connectionState,
      [completion](platform::PropertyValue::Dictionary event) { completion(event); },
      deps_.vpnConnection);
}

// Tells listeners the VPN state after resolving its location. Each state takes a number from
// decideState; when the lookup returns, a number told since means a newer state won, and this one
// is dropped.
void VpnSessionManager::vpnStateChanged(std::optional<bool> connected) {
  // Without a value it is a re-announce (the rules changed the kill switch): told even
  // when it restates the last state, since what comes with it has changed.
  const bool reannounce = !connected.has_value();
  const bool isConnected = connected.value_or(connected_.value());
  // While a stop is under way the VPN is going down: its end tells the state.
  if (reannounce && isConnected && deps_.vpnConnection->disconnecting().value()) return;
  if (reannounce) reannouncePending_ = true;
  const std::weak_ptr<VpnSessionManager> weakSelf = weak_from_this();
  if (isConnected) {
    setConnectReason(deps_.vpnConnection->connectReason());
    {
      std::lock_guard lock(mutex_);
      // Kept for systemDisconnected, which compares the networks of a later drop with these.
      networkDisplayNamesAfterLastConnect_ = deps_.wifiTracker->networkDisplayNames().value();
    }
    const std::uint64_t told = decideState();
    currentLocation([weakSelf, told](std::shared_ptr<const HLCLocation> location,
                                     std::shared_ptr<const HLCLocationList> list) {
      const auto self = weakSelf.lock();
      if (!self) return;
      // A state decided since, told or being resolved, replaced this one.
      if (!self->stateReplacedSince(told)) {
        self->tellConnected(self->connectReason(), location, list);
      }
      // Recorded even when a newer state replaced the telling.
      if (location) self->recordRecentLocation(*location);
    });
    return;
  }
  setDisconnectReason(deps_.vpnConnection->disconnectReason());
  const std::uint64_t told = decideState();
  currentLocation([weakSelf, told, reannounce](std::shared_ptr<const HLCLocation> location,
                                               std::shared_ptr<const HLCLocationList>) {
    const auto self = weakSelf.lock();
    if (!self) return;
    const std::int32_t reason = self->disconnectReason();
    // An IP change reconnects at once; the gap is not news.
    const auto& connection = self->deps_.vpnConnection;
    // settled: nothing in progress and not up, so no connect of the change is still to come.
    const bool settled = !connection->connecting().value() &&
                         !connection->disconnecting().value() && !connection->connected().value();
    // Unless the change failed and nothing follows: then it is where the VPN ends.
    if ((reason == kReasonIpChange || reason == kReasonMenuIpChange) &&
        !(settled && self->changeFailed_.load())) {
      // Marks the gap as left untold, so tellStateAfterStop can still tell it if the change fails.
      self->gapNotTold_ = told;
      return;
    }
    // A state decided since, told or being resolved, replaced this one.
    if (self->stateReplacedSince(told)) return;
    self->tellDisconnected(reason, location, reannounce);
  });
}

// Deferred connect.

void VpnSessionManager::stopDeferredConnect() {
  // Runs on the timer queue, where the timer is created and scheduled, so the timer is only
  // touched from that queue.
  timerQueue_->async([weakSelf = weak_from_this()] {
    const auto self = weakSelf.lock();
    if (!self || !self->captivePortalConnectTimer_) return;
    self->captivePortalConnectTimer_->invalidate();
    self->captivePortalConnectTimer_.reset();
  });
}

// The deadline is taken from the main queue's clock, which deferredConnectTick reads too.
void VpnSessionManager::connectWhenCaptivePortalAuthorized() {
  connectWhenCaptivePortalAuthorizedBefore(deps_.mainQueue->clock()->wallNow() +
                                           kDeferredConnectDeadline);
}

void VpnSessionManager::connectWhenCaptivePortalAuthorizedBefore(
    platform::Clock::WallTime deadline) {
  // On the timer queue, like every use of captivePortalConnectTimer_.
  timerQueue_->async([weakSelf = weak_from_this(), deadline] {
    const auto self = weakSelf.lock();
    if (!self) return;
    // There is never more than one deferred connect.
    if (self->captivePortalConnectTimer_) self->captivePortalConnectTimer_->invalidate();
    // Repeating timer; each tick probes for the portal until the deadline passes, a probe finds
    // none, or it is invalidated.
    const auto timer = platform::Timer::create(kDeferredConnectInterval, true,
                                               [weakSelf, deadline](platform::Timer& tick) {
                                                 if (const auto manager = weakSelf.lock()) {
                                                   manager->deferredConnectTick(tick, deadline);
                                                 } else {
                                                   tick.invalidate();
                                                 }
                                               });
    timer->schedule(self->timerQueue_);
    self->captivePortalConnectTimer_ = timer;
    // The first probe runs at once rather than after one interval.
    self->deferredConnectTick(*timer, deadline);
  });
}

// At or past the deadline the timer stops with no connect; before it, one portal probe runs.
void VpnSessionManager::deferredConnectTick(platform::Timer& timer,
                                            platform::Clock::WallTime deadline) {
  if (deadline <= deps_.mainQueue->clock()->wallNow()) {
    deps_.logger->write(platform::LogLevel::Info, "timerDidFire", __FILE__, __LINE__,
                        "Captive portal not authorized in timeout");
    timer.invalidate();
    return;
  }
  // The count seen at this tick goes with the probe, so a user request after the tick cancels the
  // connect.
  deps_.captivePortal->detectWithTimeout(
      kDeferredProbeTimeout,
      [weakSelf = weak_from_this(), weakTimer = timer.weak_from_this(), seen = userRequests()](
          bool captivePortal, const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->deps_.logger->write(platform::LogLevel::Info, "timerDidFire", __FILE__, __LINE__,
                                  std::string("Captive portal detection - kidnapped: ") +
                                      (captivePortal ? "true" : "false") +
                                      ", error: " + printed(error));
        // A portal still there, a failed probe, or a VPN already up waits for the next tick.
        if (error || captivePortal || self->deps_.vpnConnection->connected().value()) return;
        const auto probed = weakTimer.lock();
        // Invalid when the deferred connect was stopped or replaced while the probe ran; only the
        // valid timer's probe may connect, and invalidating it keeps a later tick from connecting
        // twice.
        if (!probed || !probed->isValid()) return;
        probed->invalidate();
        // Connects on the main queue with the seen count, so admitConnect cancels it if the user
        // asked since the tick.
        self->deps_.mainQueue->async([weakSelf, seen] {
          if (const auto manager = weakSelf.lock()) {
            manager->connectWithReason(kReasonDeferredConnect, UserRequestsSeen{seen},
                                       [](const platform::OptionalError&) {});
          }
        });
      });
}

// Watchdogs.

void VpnSessionManager::afterConnectCheck(bool disconnectOnCommunicationError, std::uint64_t seen) {
  // Probes the portal after a connect or a session change while up. A probe failure with
  // disconnectOnCommunicationError disconnects unless the kill switch is enabled; a portal answer
  // disconnects and then asks the backend whether the session was authorized.
  deps_.captivePortal->detectWithTimeout(
      kAfterConnectProbeTimeout, [weakSelf = weak_from_this(), disconnectOnCommunicationError,
                                  seen](bool captivePortal, const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self || !self->connected_.value()) return;
        // The connection it checked is no longer the one the user last asked for.
        if ((error || captivePortal) && self->userAskedSince(seen, "Check after connect")) {
          return;
        }
        const auto& connection = self->deps_.vpnConnection;
        if (error && disconnectOnCommunicationError) {
          // With the kill switch enabled the VPN is kept up despite the failed probe.
          if (connection->killSwitch()->enabled()) return;
          self->deps_.logger->write(
              platform::LogLevel::Error,
              "checkAuthorizationResultAfterConnect(disconnectOnCommunicationError:)", __FILE__,
              __LINE__, "Cannot communicate when connected to VPN: " + error->description);
          const platform::Error probeError = *error;
          self->disconnectAsDecided(
              kReasonProbeFailed, seen,
              [weakSelf, probeError](const platform::OptionalError& disconnectError) {
                const auto manager = weakSelf.lock();
                // A request of the user's came first: the connection failed nobody.
                if (!manager || (disconnectError && isOvertaken(*disconnectError))) return;
                manager->currentLocation(
                    [weakSelf, probeError](std::shared_ptr<const HLCLocation> location,
                                           std::shared_ptr<const HLCLocationList>) {
                      const auto strongManager = weakSelf.lock();
                      if (!strongManager) return;
                      const auto failure =
                          wrapping(HalcyraErrorDomain::kSessionConnectFailed,
                                   wrapping(HalcyraErrorDomain::kCommunicationError, probeError));
                      strongManager->deps_.delegate->connectFailed(
                          *strongManager, kReasonProbeFailed, failure, location);
                    });
              });
          return;
        }
        // A clean probe while up needs nothing further.
        if (!captivePortal) return;
        const auto details = connection->ipInfo()->sessionDetails().value();
        // Without session details there is no session to query, so nothing is done.
        if (!details) return;
        const auto sessionId = details->sessionId;
        self->disconnectAsDecided(
            kReasonPortalAnswerWhileConnected, seen,
            [weakSelf, sessionId](const platform::OptionalError& disconnectError) {
              const auto manager = weakSelf.lock();
              // Any disconnect error, overtaken or not, ends the check: the VPN may still be up.
              if (!manager || disconnectError) return;
              manager->deps_.hlcManagerv4->authorizationResultWithSessionId(
                  sessionId, [weakSelf](HLCAuthorizationResult result, std::uint32_t,
                                        const platform::OptionalError& queryError) {
                    const auto strongManager = weakSelf.lock();
                    // An authorized session, or a failed query, reports nothing to the delegate.
                    if (!strongManager || queryError ||
                        result == HLCAuthorizationResult::authorized) {
                      return;
                    }
                    strongManager->deps_.logger->write(
                        platform::LogLevel::Error,
                        "checkAuthorizationResultAfterConnect(disconnectOnCommunicationError:)",
                        __FILE__, __LINE__,
                        "Disconnecting due to authorization issue: " + description(result));
                    strongManager->currentLocation(
                        [weakSelf, result](std::shared_ptr<const HLCLocation> location,
                                           std::shared_ptr<const HLCLocationList>) {
                          if (const auto last = weakSelf.lock()) {
                            last->deps_.delegate->authorizationError(*last, result, location);
                          }
                        });
                  });
            });
      });
}

// A drop on a changed network is passed on as a system disconnect at once; on the same network the
// backend is asked whether the session lost its authorization, and only an authorization failure
// goes to the delegate instead.
void VpnSessionManager::systemDisconnected(const std::optional<std::string>& sessionId) {
  // The reconnect that the drop may lead to follows the user's requests from here on.
  userRequestsAtSystemDisconnect_ = userRequests();
  std::set<std::string> before;
  {
    std::lock_guard lock(mutex_);
    before = networkDisplayNamesAfterLastConnect_;
  }
  // Network names differ from those seen at the last connect: the drop is put down to the network
  // and not queried.
  if (before != deps_.wifiTracker->networkDisplayNames().value()) {
    pulseSystemDisconnect();
    return;
  }
  deps_.hlcManagerv4->authorizationResultWithSessionId(
      sessionId, [weakSelf = weak_from_this()](HLCAuthorizationResult result, std::uint32_t,
                                               const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        // An authorized session, or no answer, treats the drop as a plain system disconnect.
        if (error || result == HLCAuthorizationResult::authorized) {
          self->pulseSystemDisconnect();
          return;
        }
        self->currentLocation([weakSelf, result](std::shared_ptr<const HLCLocation> location,
                                                 std::shared_ptr<const HLCLocationList>) {
          if (const auto manager = weakSelf.lock()) {
            manager->deps_.delegate->authorizationError(*manager, result, location);
          }
        });
      });
}

// Observers see true then false: the flag carries an event, not a lasting state, and reads false
// afterwards.
void VpnSessionManager::pulseSystemDisconnect() {
  systemDisconnect_.setValue(true);
  systemDisconnect_.setValue(false);
}

}  // namespace quillet::session
