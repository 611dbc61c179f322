/*
 * Plays the part of bringing network services up and down. start and stop set a service's status
 * in the ConnectionStatusStore to connecting or disconnecting at once, then schedule the next step
 * on the engine's clock. Each service has a Pending entry whose attempt number rises with every
 * new request, so a timer from an older request fires, finds a different number and does nothing.
 * The behaviour comes from setBehaviour, else from the control file, else from defaults, and is
 * copied into each scheduled step. Public calls and timer steps hold mutex_, while the
 * process-wide engine sits behind its own mutex.
 */
#include "platform/netconfig/ConnectionEngine.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/RemoveFile.h"

namespace platform::netconfig {
namespace {

// Keys of the control file's property list dictionary.
constexpr const char* kOutcomeKey = "Outcome";
constexpr const char* kConnectDelayKey = "ConnectDelay";
constexpr const char* kDropDelayKey = "DropDelay";
constexpr const char* kDisconnectDelayKey = "DisconnectDelay";
constexpr const char* kRefuseStopKey = "RefuseStop";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// The first line of every entry file this engine writes; files without it are never removed here.
constexpr const char* kEntryMarker = "# service ";
constexpr std::size_t kMaxEntryBytes = 4096;
// A day: more than any test or demonstration waits, and far from overflowing a duration.
constexpr double kMaxDelaySeconds = 24 * 60 * 60;

// Maps outcome names both ways; when reading, a name not in the table keeps the default outcome.
constexpr std::pair<const char*, ConnectionEngine::Outcome> kOutcomeNames[] = {
    {"connect", ConnectionEngine::Outcome::kConnect},
    {"fail", ConnectionEngine::Outcome::kFail},
    {"hang", ConnectionEngine::Outcome::kHang},
    {"drop", ConnectionEngine::Outcome::kDrop},
};

Error noService() {
  return Error{ConnectionEngine::kErrorDomain, ConnectionEngine::kNoServiceCode,
               "Network service for connection not available"};
}

Error stopRefused() {
  return Error{ConnectionEngine::kErrorDomain, ConnectionEngine::kStopRefusedCode,
               "Network service refused to stop"};
}

// The engine is a function-local static, made on first use; sharedMutex guards both reading and
// replacing it.
std::mutex sharedMutex;
std::shared_ptr<ConnectionEngine>& sharedEngine() {
  static std::shared_ptr<ConnectionEngine> engine;
  return engine;
}

// Leaves `delay` at its current value unless the entry is a finite number of seconds from 0 to
// kMaxDelaySeconds; 1.5 becomes 1500 ms, while -1, NaN or 90000 change nothing.
void readDelay(const PropertyValue& settings, const char* key, Clock::Duration& delay) {
  const PropertyValue* entry = settings.find(key);
  const std::optional<double> seconds = entry ? entry->asReal() : std::nullopt;
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kMaxDelaySeconds) return;
  delay = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(*seconds));
}

double seconds(Clock::Duration delay) { return std::chrono::duration<double>(delay).count(); }

// The address of the server the service talks to; nothing when it names none that can
// be a file name.
std::optional<std::string> remoteAddress(const std::string& serviceId) {
  const PropertyValue preferences(Preferences::inForce());
  const PropertyValue* services = preferences.find("NetworkServices");
  const PropertyValue* service = services ? services->find(serviceId) : nullptr;
  const PropertyValue* ipsec = service ? service->find("IPSec") : nullptr;
  const PropertyValue* address = ipsec ? ipsec->find("RemoteAddress") : nullptr;
  if (!address || !address->asString()) return std::nullopt;
  // It becomes a file name: nothing that leaves the folder or hides among others.
  if (!ConnectionStatusStore::isValidServiceId(*address->asString()) ||
      address->asString()->front() == '.') {
    return std::nullopt;
  }
  return *address->asString();
}

// Writes nothing when the service has no usable address or the folder cannot be made.
void addRacoonEntry(const std::string& serviceId) {
  const auto address = remoteAddress(serviceId);
  if (!address) return;
  const std::string folder = paths::resolve(ConnectionEngine::kRacoonRunFolder);
  if (createDirectories(folder, kFolderMode)) return;
  // The service is named inside, so the entry can be found once the service is gone
  // from the preferences and its address with it.
  writeFileAtomically(folder + "/" + *address + ".conf",
                      kEntryMarker + serviceId + "\nremote " + *address + ";\n", kFileMode);
}

// Removes the engine's entries whose service `matches`; other files are left alone.
void removeRacoonEntries(const std::function<bool(const std::string& serviceId)>& matches) {
  // A missing or unreadable folder means there is nothing to remove.
  std::error_code error;
  const std::filesystem::directory_iterator entries(
      paths::resolve(ConnectionEngine::kRacoonRunFolder), error);
  if (error) return;
  for (const auto& entry : entries) {
    std::string contents;
    // Files that readRegularFile cannot read within kMaxEntryBytes are skipped.
    if (readRegularFile(entry.path().string(), kMaxEntryBytes, contents)) continue;
    const std::string_view marker = kEntryMarker;
    if (!contents.starts_with(marker)) continue;
    const auto lineEnd = contents.find('\n');
    if (lineEnd == std::string::npos) continue;
    // The service id is the rest of the first line: for "# service vpn1\nremote host;\n",
    // `matches` gets "vpn1".
    if (matches(contents.substr(marker.size(), lineEnd - marker.size()))) {
      removeFile(entry.path().string());
    }
  }
}

}  // namespace

// Engines are made only through create, because schedule uses weak_from_this, which needs the
// engine to be owned by a shared_ptr.
std::shared_ptr<ConnectionEngine> ConnectionEngine::create(std::shared_ptr<Clock> clock) {
  return std::shared_ptr<ConnectionEngine>(new ConnectionEngine(std::move(clock)));
}

ConnectionEngine::ConnectionEngine(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// Cancels this engine's timers; a callback that still runs finds its weak pointer expired and
// returns.
ConnectionEngine::~ConnectionEngine() {
  for (const auto& [serviceId, pending] : pending_) {
    if (pending.timer) clock_->cancel(*pending.timer);
  }
}

std::shared_ptr<ConnectionEngine> ConnectionEngine::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedEngine()) sharedEngine() = create();
  return sharedEngine();
}

// Swaps under the lock and returns the previous engine, which is null if shared() was never
// called.
std::shared_ptr<ConnectionEngine> ConnectionEngine::setShared(
    std::shared_ptr<ConnectionEngine> engine) {
  std::lock_guard lock(sharedMutex);
  std::swap(sharedEngine(), engine);
  return engine;
}

// Returns nothing when the file is absent, unreadable, too large or not a dictionary. Otherwise it
// starts from the defaults and overrides only entries that are present and usable, so a file
// holding only RefuseStop true keeps the default outcome and delays.
std::optional<ConnectionEngine::Behaviour> ConnectionEngine::readControlFile() {
  std::string bytes;
  if (readRegularFile(paths::resolve(kControlFile), kMaxControlFileBytes, bytes)) {
    return std::nullopt;
  }
  const auto settings = PropertyList::parse(bytes);
  if (!settings || !settings->asDictionary()) return std::nullopt;
  Behaviour behaviour;
  if (const PropertyValue* outcome = settings->find(kOutcomeKey); outcome && outcome->asString()) {
    for (const auto& [name, value] : kOutcomeNames) {
      if (*outcome->asString() == name) behaviour.outcome = value;
    }
  }
  readDelay(*settings, kConnectDelayKey, behaviour.connectDelay);
  readDelay(*settings, kDropDelayKey, behaviour.dropDelay);
  readDelay(*settings, kDisconnectDelayKey, behaviour.disconnectDelay);
  if (const PropertyValue* refuse = settings->find(kRefuseStopKey); refuse && refuse->asBool()) {
    behaviour.refuseStop = *refuse->asBool();
  }
  return behaviour;
}

// Every field is written, defaults included; the outcome loop always finds a name because the
// table lists all four outcomes.
OptionalError ConnectionEngine::writeControlFile(const Behaviour& behaviour) {
  std::string outcome;
  for (const auto& [name, value] : kOutcomeNames) {
    if (value == behaviour.outcome) outcome = name;
  }
  const PropertyValue settings = PropertyValue::Dictionary{
      {kOutcomeKey, outcome},
      {kConnectDelayKey, seconds(behaviour.connectDelay)},
      {kDropDelayKey, seconds(behaviour.dropDelay)},
      {kDisconnectDelayKey, seconds(behaviour.disconnectDelay)},
      {kRefuseStopKey, behaviour.refuseStop},
  };
  const std::string path = paths::resolve(kControlFile);
  if (auto error = createParentDirectories(path, kFolderMode)) return error;
  return PropertyList::writeFile(path, settings, PropertyList::Format::Xml, kFileMode);
}

void ConnectionEngine::setBehaviour(std::optional<Behaviour> behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

// An in-process choice wins; the control file is read only after the lock is released.
ConnectionEngine::Behaviour ConnectionEngine::behaviour() const {
  {
    std::lock_guard lock(mutex_);
    if (behaviour_) return *behaviour_;
  }
  return readControlFile().value_or(Behaviour{});
}

// Creates the entry on first use, so the first attempt is 1. Raising the number makes any callback
// already queued with the old number return without acting.
std::uint64_t ConnectionEngine::nextAttempt(const std::string& serviceId) {
  Pending& pending = pending_[serviceId];
  if (pending.timer) clock_->cancel(*pending.timer);
  pending.timer.reset();
  return ++pending.attempt;
}

// The callback holds only a weak pointer, so a pending timer does not keep the engine alive. The
// behaviour is captured by value, so a later setBehaviour call does not change a step that is
// already scheduled.
void ConnectionEngine::schedule(const std::string& serviceId, std::uint64_t attempt,
                                Clock::Duration delay,
                                void (ConnectionEngine::*step)(const std::string&, std::uint64_t,
                                                               const Behaviour&),
                                const Behaviour& behaviour) {
  std::weak_ptr<ConnectionEngine> weakSelf = weak_from_this();
  pending_[serviceId].timer =
      clock_->scheduleAfter(delay, [weakSelf, serviceId, attempt, step, behaviour] {
        const auto self = weakSelf.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        Pending& pending = self->pending_[serviceId];
        // A step asked for since, in this process, replaced this one.
        if (pending.attempt != attempt) return;
        // The id is cleared before the step runs, so a step that schedules the next one
        // (finishConnecting before a drop) stores a fresh timer rather than the one that just
        // fired.
        pending.timer.reset();
        ((*self).*step)(serviceId, attempt, behaviour);
      });
}

// The behaviour is read before taking mutex_, because behaviour() locks the same std::mutex, which
// is not recursive.
OptionalError ConnectionEngine::start(const std::string& serviceId) {
  const Behaviour chosen = behaviour();
  std::lock_guard lock(mutex_);
  // The status comes from the shared store, so a service started by another process counts too; a
  // malformed id or one not in force reads as kConnectionInvalid.
  const std::int32_t current = ConnectionStatusStore::read(serviceId);
  if (current == kConnectionInvalid) return noService();
  if (current == kConnectionConnecting || current == kConnectionConnected) return std::nullopt;
  // Any older pending step of this process is cancelled first; if the write then fails, nothing is
  // scheduled.
  const std::uint64_t attempt = nextAttempt(serviceId);
  if (auto error = ConnectionStatusStore::write(serviceId, kConnectionConnecting)) return error;
  // A hang schedules nothing, so the service stays connecting until a stop.
  if (chosen.outcome != Outcome::kHang) {
    schedule(serviceId, attempt, chosen.connectDelay, &ConnectionEngine::finishConnecting, chosen);
  }
  return std::nullopt;
}

void ConnectionEngine::finishConnecting(const std::string& serviceId, std::uint64_t attempt,
                                        const Behaviour& behaviour) {
  // Another process stopped the service meanwhile.
  if (ConnectionStatusStore::read(serviceId) != kConnectionConnecting) return;
  // A failure goes straight back to disconnected without touching the entry folder.
  if (behaviour.outcome == Outcome::kFail) {
    ConnectionStatusStore::write(serviceId, kConnectionDisconnected);
    return;
  }
  // Entries of services that went away while connected would hide this one's server.
  removeRacoonEntries([&](const std::string& other) {
    // Removes this service's old entry and every entry whose service no longer reads connected,
    // including services gone from the preferences; entries of other connected services stay.
    return other == serviceId || ConnectionStatusStore::read(other) != kConnectionConnected;
  });
  // The entry first: whoever sees the service connected finds its server.
  addRacoonEntry(serviceId);
  ConnectionStatusStore::write(serviceId, kConnectionConnected);
  // The drop reuses the same attempt number, so a stop or a new start in this process cancels it.
  if (behaviour.outcome == Outcome::kDrop) {
    schedule(serviceId, attempt, behaviour.dropDelay, &ConnectionEngine::dropConnection, behaviour);
  }
}

// Does nothing unless the service is still connected, for instance after another process stopped
// it first.
void ConnectionEngine::dropConnection(const std::string& serviceId, std::uint64_t,
                                      const Behaviour&) {
  if (ConnectionStatusStore::read(serviceId) != kConnectionConnected) return;
  removeRacoonEntries([&](const std::string& other) { return other == serviceId; });
  ConnectionStatusStore::write(serviceId, kConnectionDisconnected);
}

OptionalError ConnectionEngine::stop(const std::string& serviceId) {
  const Behaviour chosen = behaviour();
  std::lock_guard lock(mutex_);
  const std::int32_t current = ConnectionStatusStore::read(serviceId);
  if (current == kConnectionInvalid) return noService();
  if (current == kConnectionDisconnected || current == kConnectionDisconnecting) {
    return std::nullopt;
  }
  // Before nextAttempt: a refusal must not cancel what is pending.
  if (chosen.refuseStop) return stopRefused();
  const std::uint64_t attempt = nextAttempt(serviceId);
  // The entry is removed before the status changes, so it is already gone when a watcher sees the
  // service leave connected.
  removeRacoonEntries([&](const std::string& other) { return other == serviceId; });
  if (auto error = ConnectionStatusStore::write(serviceId, kConnectionDisconnecting)) {
    return error;
  }
  // Unlike start, the disconnect is scheduled whatever the outcome is.
  schedule(serviceId, attempt, chosen.disconnectDelay, &ConnectionEngine::finishDisconnecting,
           chosen);
  return std::nullopt;
}

// Completes only if the service is still disconnecting; a start from any process in between has
// moved it on.
void ConnectionEngine::finishDisconnecting(const std::string& serviceId, std::uint64_t,
                                           const Behaviour&) {
  if (ConnectionStatusStore::read(serviceId) != kConnectionDisconnecting) return;
  ConnectionStatusStore::write(serviceId, kConnectionDisconnected);
}

}  // namespace platform::netconfig
