/*
 * Collects the agent's telemetry and hands it to a caching tracker. start() builds the tracker
 * from the installation and product settings, holds its sending, subscribes to
 * remote-configuration updates and arms a repeating flush timer on the main queue. Each update of
 * Herrik's common "Pemmit" entry can switch sending, change the flush period, and resize or enable
 * the standard and activity caches. Plain events, activities and serialized protobuf messages go
 * through trackEvent or sendActivity, which refresh the tracker's Herrik and VPN context first.
 * Connection events are built on the caller's thread, then run on a ping operation queue, where
 * they may wait, ping up to two hosts, scrub the error log and serialize. Every callback holds a
 * weak reference, so start must run only after a shared_ptr owns the client, as create does.
 */
#include "quillet/telemetry/PemmitClient.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <latch>
#include <limits>
#include <random>
#include <thread>
#include <utility>

#include "NetworkDiagnostics.pb.h"
#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "Survey.pb.h"
#include "pemmit-send/CachedTracker.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Uuid.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/VersionCompare.h"

namespace quillet::telemetry {
namespace {

using platform::PropertyValue;
namespace analytics = com::korvel::vpn::analytics;
namespace events = com::korvel::vpn::analytics::client;

// Each pinger is asked for this many pings, and the packet-loss figure is derived from it: every
// unanswered ping counts as 10 percent.
constexpr unsigned kPings = 10;
// Passed to every pinger with kPings; the value is in seconds.
constexpr double kPingTimeout = 2.0;
constexpr std::int32_t kProtoVersion = 13;
// A sentinel meaning "no flags given". runConnectionEvent leaves the mobile parameters out
// entirely when a flag value equals it, so a real all-ones flag set cannot be reported.
constexpr std::uint32_t kNoReachabilityFlags = 0xFFFFFFFF;
// An upper bound, in bytes, on how much of the install-time file is read.
constexpr std::size_t kMaxInstallTimeFile = 4096;
// The tracker keeps cache ages and envelope sizes in 32 bits.
constexpr double kMaximumCacheDays = std::numeric_limits<std::int32_t>::max();
// Integer division: 2147483647 / 1024 = 2097151. Multiplying back by 1024 gives 2147482624, which
// still fits the tracker's 32-bit envelope size.
constexpr double kMaximumEnvelopeKB = std::numeric_limits<std::int32_t>::max() / 1024;

// Turns a number of seconds into a nanosecond duration for the timer. For example, 0.5 becomes
// 500000000 ns; any fraction below a nanosecond is truncated.
std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// A truth value as a number or a text gives it ("YES", "true", "1" …).
std::optional<bool> truthOf(const PropertyValue& value) {
  // A boolean is taken as it is, and a number is true when it is non-zero. For text, leading
  // whitespace, one sign and any zeros are skipped, and then the first remaining character
  // decides. So " +007" is true, while "0", "00", "no" and "" are false.
  if (const auto flag = value.asBool()) return *flag;
  if (const auto number = value.asReal()) return *number != 0;
  if (const auto* text = value.asString()) {
    std::size_t at = text->find_first_not_of(" \t\n");
    if (at == std::string::npos) return false;
    if ((*text)[at] == '+' || (*text)[at] == '-') ++at;
    while (at < text->size() && (*text)[at] == '0') ++at;
    return at < text->size() &&
           std::string_view("YyTt123456789").find((*text)[at]) != std::string_view::npos;
  }
  // Dictionaries, data and other kinds give no answer, so callers keep their current setting.
  return std::nullopt;
}

// Numbers pass through unchanged. Text is read by strtod, which accepts a numeric prefix, so
// "12abc" gives 12. It also accepts "inf" and "nan", which boundedNumberOf later drops. Text
// without a numeric prefix gives nullopt.
std::optional<double> numberOf(const PropertyValue& value) {
  if (const auto number = value.asReal()) return number;
  if (const auto* text = value.asString()) {
    char* end = nullptr;
    const double parsed = std::strtod(text->c_str(), &end);
    if (end != text->c_str()) return parsed;
  }
  return std::nullopt;
}

// A number of the "Pemmit" entry kept within [low, high]. The configuration comes from a
// server: a value that is not finite is dropped and one above the range is clamped, each
// with a log line naming the value used, so that no later conversion overflows. One below
// the range is raised to `low`, logged only when `logBelow` (the flush period's floor is a
// rule of its own, not a fault of the value).
std::optional<double> boundedNumberOf(const PropertyValue& value, const char* key, double low,
                                      double high, bool logBelow = true) {
  const auto number = numberOf(value);
  if (!number) return std::nullopt;
  if (!std::isfinite(*number)) {
    AgentLog("Pemmit setting %s is not a finite number, ignored", key);
    return std::nullopt;
  }
  const double bounded = std::clamp(*number, low, high);
  if (*number > high || (*number < low && logBelow)) {
    AgentLog("Pemmit setting %s %g is out of range, using %g", key, *number, bounded);
  }
  return bounded;
}

// Returns nullptr both when the key is missing and when its value is not a dictionary, so callers
// treat a wrong type the same as absence.
const PropertyValue::Dictionary* dictionaryAt(const PropertyValue::Dictionary& in,
                                              std::string_view key) {
  const auto found = in.find(key);
  return found == in.end() ? nullptr : found->second.asDictionary();
}

// Each search restarts after the inserted text, so a replacement that contains `from` is not
// scanned again. For example, replacing "|" with "/|" in "a|b" gives "a/|b" once instead of
// looping. An empty `from` would match everywhere, so it is rejected up front.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Keeps only the low 32 bits and reads them as signed. For example, 0x100000005 becomes "5" and
// 0xFFFFFFFF becomes "-1".
std::string lowTextOf(std::int64_t value) {
  return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// Gives printf-style logging a printable pointer when the optional text is empty.
const char* textOrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : "(null)";
}

}  // namespace

// A connection event's inputs, captured by value so that it can wait on the ping queue after the
// caller's arguments are gone.
struct PemmitClient::ConnectionEvent {
  struct Failure {
    std::int32_t reason = 0;
    std::int64_t code = 0;
    std::int64_t subCode = 0;
    std::int32_t severity = 0;
    Text description;
    Text log;
  };

  std::string eventId;
  // When set, runConnectionEvent sleeps 3 seconds before measuring anything.
  bool waitFirst = false;
  std::int32_t source = 0;
  std::int32_t duration = 0;
  std::int32_t vpnTechnology = 0;
  // Defaults to the "no flags" sentinel, so an event without flags omits the mobile parameters.
  std::uint32_t reachabilityFlags = kNoReachabilityFlags;
  std::string correlationId;
  Text serverAddress;
  Text serverIpAddress;
  // Present only for events that report an error. It becomes the message's error block.
  std::optional<Failure> failure;
};

std::shared_ptr<PemmitClient> PemmitClient::create(Settings settings, Services services,
                                                   const std::string& guid,
                                                   const std::string& /*hardwareId*/) {
  // The client must be owned by a shared_ptr before start(): start hands weak_from_this() to
  // observers and timers, and that would be empty if called any earlier.
  std::shared_ptr<PemmitClient> client(new PemmitClient(std::move(settings), std::move(services)));
  client->start(guid);
  return client;
}

PemmitClient::PemmitClient(Settings settings, Services services)
    : settings_(std::move(settings)), services_(std::move(services)) {}

// The timer may still hold a callback on the main queue. It is invalidated under the same mutex
// that scheduleFlushTimer uses to replace it.
PemmitClient::~PemmitClient() {
  std::lock_guard lock(mutex_);
  if (timer_) timer_->invalidate();
}

// A centre given in Services takes precedence, so the observer in start and any test posts share
// the same centre.
platform::NotificationCenter& PemmitClient::center() const {
  return services_.notificationCenter ? *services_.notificationCenter
                                      : platform::NotificationCenter::defaultCenter();
}

// A random UUID string is preferred. The four-character fallback drawn from 62 symbols allows 62^4
// = 14776336 different identifiers.
std::string PemmitClient::makeUUID() {
  if (const auto uuid = platform::Uuid::random()) return uuid->uuidString();
  // Without the secure source an identifier of a few characters still tells sessions
  // apart.
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string fallback;
  for (int i = 0; i < 4; ++i) fallback += kAlphabet[pick(source)];
  return fallback;
}

// Skips leading whitespace and parses decimal seconds. If no digits follow, from_chars leaves the
// value at 0, so unreadable text gives a time of 0 seconds rather than an error.
platform::Clock::WallTime PemmitClient::installTimeFromText(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  std::int64_t value = 0;
  if (first != std::string::npos) {
    std::from_chars(text.data() + first, text.data() + text.size(), value);
  }
  return platform::Clock::WallTime(std::chrono::seconds(value));
}

// A configured install-time file, read up to kMaxInstallTimeFile bytes, is tried first. Otherwise
// the stored date is used. Failing both, the current wall time is stored, so that later launches
// report the same first-seen time.
platform::Clock::WallTime PemmitClient::installationTime() {
  std::string text;
  if (!settings_.installTimeFile.empty() &&
      !platform::readRegularFile(settings_.installTimeFile, kMaxInstallTimeFile, text)) {
    return installTimeFromText(text);
  }
  if (const auto stored = services_.defaults->dateForKey(kInstallTimeKey)) return *stored;
  const auto now = services_.mainQueue->clock()->wallNow();
  services_.defaults->setObject(PropertyValue(now), kInstallTimeKey);
  return now;
}

// Runs once, from create. The order matters: the session id and ping queue exist before any event
// can be queued, and sending is held before the observer or timers can trigger a send.
void PemmitClient::start(const std::string& guid) {
  activitySessionId_ = makeUUID();
  pingOperationQueue_ = platform::OperationQueue::create("pemmitPingQueue");

  platform::pemmit::PemmitInstallation installation{installationTime(), 0, settings_.ppiId};
  platform::pemmit::PemmitProduct product;
  product.code = kProductCode;
  // Only installation type 1 maps to edition 1; every other value maps to edition 0.
  product.edition = settings_.installationType == 1 ? 1 : 0;
  product.lang = settings_.lang;
  product.versionApp = settings_.shortVersion;
  // A bundle version such as "1234" gives build 1234. A prefix is used up to the first non-digit
  // ("12a" gives 12). A version with no leading digit leaves the build at its default.
  std::from_chars(settings_.bundleVersion.data(),
                  settings_.bundleVersion.data() + settings_.bundleVersion.size(), product.build);
  product.partnerId = settings_.ppiId;
  const int environment = settings_.useTestServers ? 1 : 0;
  // An injected tracker factory takes precedence, for example in tests. Otherwise the caching
  // tracker is created directly with the same arguments.
  if (services_.makeTracker) {
    tracker_ = services_.makeTracker(environment, settings_.cachePath, installation, product);
  } else {
    tracker_ =
        ::pemmit::CachedTracker::create(environment, settings_.cachePath, installation, product);
  }
  // Held from before the first address change, which would send the cache: what was kept
  // while the stored configuration switched sending off must not leave before that
  // configuration is applied.
  tracker_->setSendingEnabled(false);
  // Geo, identity and VPN start empty apart from the guid. The real address arrives later through
  // setRealIPAddress, and the VPN name comes from refreshTrackerContext.
  tracker_->setGeo({});
  tracker_->setIdentity({guid, std::nullopt});
  tracker_->setVpn({});

  // While the composition root is being built it is not published yet, so the channel
  // starts as standard.
  if (const auto container = ServiceContainer::published()) {
    if (const auto updater = container->updater()) {
      // The answer arrives asynchronously. It is applied only if the client still exists and the
      // query raised no error; otherwise the channel stays at its current value.
      updater->betaChannel(
          [weak = weak_from_this()](bool beta, const platform::OptionalError& error) {
            if (const auto self = weak.lock(); self && !error) self->setBetaUpdateChannel(beta);
          });
    }
  }

  // Every Herrik update re-reads the "Pemmit" entry. The weak capture lets a destroyed client
  // ignore posts that arrive late.
  observation_ = center().addObserver(std::string(Herrik::propertiesUpdatedNotification()),
                                      [weak = weak_from_this()](const platform::Notification&) {
                                        if (const auto self = weak.lock()) {
                                          self->herrikPropertiesChanged();
                                        }
                                      });
  // The configured interval is used until a Herrik update changes it. Without one,
  // kDefaultInterval applies.
  scheduleFlushTimer(settings_.pemmitInterval.value_or(kDefaultInterval));
  // An early flush about 10 seconds after start. It goes through flush's own checks, so nothing
  // leaves while sending is off or held.
  services_.mainQueue->after(std::chrono::seconds(10), [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->flush(nullptr);
  });
}

// Replaces any earlier timer under the mutex, so a running repeat stops before the new one starts
// and flushInterval never sees a half-updated state.
void PemmitClient::scheduleFlushTimer(double interval) {
  std::lock_guard lock(mutex_);
  if (timer_) timer_->invalidate();
  timerInterval_ = interval;
  timer_ = platform::Timer::scheduled(
      seconds(interval), true,
      [weak = weak_from_this()](platform::Timer&) {
        if (const auto self = weak.lock()) self->flush(nullptr);
      },
      services_.mainQueue);
}

// Read under the mutex because the timer is rescheduled on the main queue while
// herrikPropertiesChanged may run elsewhere.
double PemmitClient::flushInterval() const {
  std::lock_guard lock(mutex_);
  return timerInterval_;
}

// Each missing link (no published container, no Herrik, no common section, no "Pemmit" dictionary)
// ends the update silently and keeps every current setting.
void PemmitClient::herrikPropertiesChanged() {
  const auto container = ServiceContainer::published();
  if (!container) return;
  const auto herrik = container->herrik();
  if (!herrik) return;
  const auto common = herrik->commonSection();
  if (!common) return;
  const auto* pemmit = dictionaryAt(*common, "Pemmit");
  if (!pemmit) return;

  // An unreadable value leaves sendEnabled_ unchanged. A readable one is pushed to the tracker at
  // once, because the tracker can send on its own.
  if (const auto found = pemmit->find("sendEnabled"); found != pemmit->end()) {
    if (const auto enabled = truthOf(found->second)) {
      sendEnabled_ = *enabled;
      applySendingSwitch();
    }
  }
  if (const auto found = pemmit->find("period"); found != pemmit->end()) {
    // A period below kMinimumPeriod is raised to it without a log line. A period above
    // kMaximumPeriod is clamped and logged.
    if (const auto period =
            boundedNumberOf(found->second, "period", kMinimumPeriod, kMaximumPeriod, false)) {
      const double interval = *period;
      // The timer is re-armed only when the period actually changes. Re-arming also restarts the
      // countdown, so repeated identical updates would otherwise keep postponing the flush.
      if (interval != flushInterval()) {
        // The timer is replaced on the main queue, where it fires, with a weak capture so that a
        // destroyed client does nothing.
        services_.mainQueue->async([weak = weak_from_this(), interval] {
          if (const auto self = weak.lock()) self->scheduleFlushTimer(interval);
        });
      }
    }
  }
  const auto* eventsEntry = dictionaryAt(*pemmit, "events");
  if (!eventsEntry) return;
  // Applies only the limits present in the entry. The others keep the tracker's current cache
  // values.
  const auto applySizes = [](const PropertyValue::Dictionary& entry,
                             platform::pemmit::PemmitCacheSettings& cache) {
    if (const auto found = entry.find("maxCacheDays"); found != entry.end()) {
      if (const auto days = boundedNumberOf(found->second, "maxCacheDays", 0, kMaximumCacheDays)) {
        // The days are truncated toward zero, so 2.9 becomes 2 days.
        cache.maxAgeDays = static_cast<std::int64_t>(*days);
      }
    }
    if (const auto found = entry.find("maxEnvelopeSizeKB"); found != entry.end()) {
      if (const auto size =
              boundedNumberOf(found->second, "maxEnvelopeSizeKB", 0, kMaximumEnvelopeKB)) {
        // The limit is given in kilobytes and stored in bytes. For example, 64 KB becomes 65536
        // bytes, and the clamp to kMaximumEnvelopeKB keeps the product within 32 bits.
        cache.maxEnvelopeSize = static_cast<std::int32_t>(static_cast<std::int64_t>(*size) * 1024);
      }
    }
  };
  if (const auto* v4 = dictionaryAt(*eventsEntry, "v4")) {
    if (const auto* activity = dictionaryAt(*v4, "activity")) {
      auto cache = tracker_->activityCache();
      applySizes(*activity, cache);
      // Activity tracking starts as off on every update that carries this entry. A missing or
      // unreadable "trackingEnabled" therefore turns it off, unlike the standard entry below.
      bool enabled = false;
      if (const auto found = activity->find("trackingEnabled"); found != activity->end()) {
        enabled = truthOf(found->second).value_or(false);
      }
      // A "minVersion" that compareVersions ranks above the app's short version turns activity
      // tracking off, whatever "trackingEnabled" says.
      if (const auto found = activity->find("minVersion");
          found != activity->end() && found->second.asString() &&
          compareVersions(settings_.shortVersion, *found->second.asString()) < 0) {
        enabled = false;
      }
      activityTrackingEnabled_ = enabled;
      tracker_->setActivityCache(cache);
    }
  }
  if (const auto* standard = dictionaryAt(*eventsEntry, "standard")) {
    auto cache = tracker_->standardCache();
    applySizes(*standard, cache);
    if (const auto found = standard->find("trackingEnabled"); found != standard->end()) {
      // An unreadable or missing value keeps the current standard tracking flag.
      if (const auto enabled = truthOf(found->second)) standardTrackingEnabled_ = *enabled;
    }
    tracker_->setStandardCache(cache);
  }
}

// Called before every event and activity, so the tracker always sends the current Herrik record
// and VPN name. An absent Herrik summary clears the record to nullopt.
void PemmitClient::refreshTrackerContext() {
  const auto container = ServiceContainer::published();
  if (!container) return;
  if (const auto herrik = container->herrik()) {
    std::optional<platform::pemmit::PemmitHerrikRecord> record;
    if (const auto summary = herrik->pemmitHerrik()) {
      record = platform::pemmit::PemmitHerrikRecord{summary->identifier, summary->name,
                                                    summary->version};
    }
    tracker_->setHerrik(record);
  }
  if (const auto controller = container->hlcManagerv4()) {
    tracker_->setVpn({controller->persistedVpnName()});
  }
}

void PemmitClient::trackEvent(std::string eventId, std::optional<PropertyValue::Data> blob,
                              Text debugDescription) {
  // When standard tracking is off, the event is dropped entirely and never cached.
  if (!standardTrackingEnabled_) return;
  AgentLogInfo("Sending pemmit event %s, %s", eventId.c_str(), textOrNull(debugDescription));
  // Every event carries the update channel, as last reported by the updater query in start.
  platform::pemmit::PemmitTracker::CustomParams params{
      {"updateChannel", betaUpdateChannel_ ? "Beta" : "Standard"}};
  // The parameters cannot hold an empty entry.
  if (!settings_.computerModel.empty()) params["computerModel"] = settings_.computerModel;
  // The partner id is read back from the tracker's product, which start filled from ppiId.
  if (const auto partner = tracker_->product().partnerId) params["ppiId"] = *partner;
  refreshTrackerContext();
  tracker_->trackEvent(eventId, blob, params);
}

void PemmitClient::trackEventMessage(const std::string& eventId,
                                     const google::protobuf::MessageLite& message) {
  // A message with all fields at their defaults serializes to zero bytes. It is logged and dropped
  // rather than sent as an empty blob.
  const std::size_t size = message.ByteSizeLong();
  if (size == 0) {
    AgentLog("sendConnectionEvent [%s], blobSize=0", eventId.c_str());
    return;
  }
  std::string bytes;
  if (!message.SerializeToString(&bytes)) {
    AgentLog("sendConnectionEvent [%s], failed to serialize params", eventId.c_str());
    return;
  }
  trackEvent(eventId, PropertyValue::Data(bytes.begin(), bytes.end()), std::nullopt);
}

void PemmitClient::sendActivity(const std::string& type,
                                const platform::pemmit::PemmitActivity& activity) {
  // Unlike trackEvent, this path applies no tracking check of its own. The caller,
  // trackActivityWithType, checks activityTrackingEnabled_.
  refreshTrackerContext();
  tracker_->trackActivity(type, activity);
}

void PemmitClient::trackActivityWithType(std::string type, Text action, Text category, Text label,
                                         Text view, OptionalDate requestTime,
                                         OptionalDate responseTime, OptionalDate renderTime) {
  // With activity tracking off, nothing is built and nothing reaches the tracker.
  if (!activityTrackingEnabled_) return;
  platform::pemmit::PemmitActivity activity;
  // The session id is read under the mutex, since startNewActivitySession may replace it from
  // another thread.
  activity.sessionId = activitySessionId();
  activity.category = std::move(category);
  activity.action = std::move(action);
  activity.label = std::move(label);
  activity.view = std::move(view);
  activity.requestTime = requestTime;
  activity.responseTime = responseTime;
  activity.renderTime = renderTime;
  sendActivity(type, activity);
}

void PemmitClient::trackClickActivityAction(Text action, Text category, Text label, Text view) {
  trackActivityWithType("5.1", std::move(action), std::move(category), std::move(label),
                        std::move(view), std::nullopt, std::nullopt, std::nullopt);
}

void PemmitClient::trackViewActivity(Text view) {
  // A view activity uses the fixed action "View" and passes the view name as both the category and
  // the view.
  trackActivityWithType("5.2", std::string("View"), view, std::nullopt, view, std::nullopt,
                        std::nullopt, std::nullopt);
}

void PemmitClient::trackYpmActivityAction(Text action, Text category, Text label, Text view,
                                          OptionalDate requestTime, OptionalDate responseTime,
                                          OptionalDate renderTime) {
  trackActivityWithType("2.3", std::move(action), std::move(category), std::move(label),
                        std::move(view), requestTime, responseTime, renderTime);
}

// Ends the hold that start placed. Sending resumes only if the configuration also has it enabled.
void PemmitClient::releaseSending() {
  sendingHeld_ = false;
  applySendingSwitch();
}

void PemmitClient::applySendingSwitch() {
  // The tracker also sends when an address changes or its cache fills up, so the switch
  // goes to it too.
  tracker_->setSendingEnabled(sendEnabled_ && !sendingHeld_);
}

void PemmitClient::flush(std::function<void()> completion) {
  // When sending is off or held, the completion runs synchronously on the caller's thread, before
  // flush returns.
  if (!sendEnabled_ || sendingHeld_) {
    // The agent waits for this before it quits, so it always comes.
    if (completion) completion();
    return;
  }
  // The tracker's success flag is discarded: the completion only signals that the flush attempt
  // has ended.
  tracker_->flush([completion = std::move(completion)](bool) {
    if (completion) completion();
  });
}

// An empty address clears the geo data. The connect-fail and disconnect events use this before
// they are queued.
void PemmitClient::setRealIPAddress(Text address) { tracker_->setGeo({std::move(address)}); }

void PemmitClient::startNewActivitySession() {
  std::lock_guard lock(mutex_);
  // Later activities use the new id; any activity already built keeps the old one.
  activitySessionId_ = makeUUID();
}

std::string PemmitClient::activitySessionId() const {
  std::lock_guard lock(mutex_);
  return activitySessionId_;
}

void PemmitClient::setBetaUpdateChannel(bool beta) { betaUpdateChannel_ = beta; }
bool PemmitClient::betaUpdateChannel() const { return betaUpdateChannel_; }

void PemmitClient::offlineUnsecuredToasterEvent() {
  trackEvent("13.6.1", std::nullopt, std::nullopt);
}
void PemmitClient::heartBeatEvent() { trackEvent("13.0.6", std::nullopt, std::nullopt); }
void PemmitClient::installEvent() { trackEvent("13.0.4", std::nullopt, std::nullopt); }
void PemmitClient::updateEvent() { trackEvent("13.0.3", std::nullopt, std::nullopt); }
void PemmitClient::herrikPropertiesUpdatedEvent() {
  trackEvent("13.0.12", std::nullopt, std::nullopt);
}

void PemmitClient::usersFeedback(const PropertyValue::Dictionary& feedback) {
  // A missing key and a non-text value both read as "", which the checks below treat as absent.
  const auto text = [&](std::string_view key) -> std::string {
    const auto found = feedback.find(key);
    return found != feedback.end() && found->second.asString() ? *found->second.asString() : "";
  };
  const std::string sentiment = text("sentiment");
  analytics::UserSatisfactionSurvey survey;
  // Only these three exact, lower-case words are accepted. Anything else, including a missing
  // sentiment, drops the whole survey.
  if (sentiment == "positive") {
    survey.set_sentiment(analytics::POSITIVE);
  } else if (sentiment == "negative") {
    survey.set_sentiment(analytics::NEGATIVE);
  } else if (sentiment == "dismissed") {
    survey.set_sentiment(analytics::DISMISSED);
  } else {
    AgentLog("User's feedback misses sentiment or the value is invalid, ignoring");
    return;
  }
  const std::string option = text("option");
  const std::string message = text("message");
  // A reason entry is added only when there is an option or a message. Each field is set only when
  // its text is non-empty.
  if (!option.empty() || !message.empty()) {
    auto* reason = survey.add_reasons();
    if (!option.empty()) reason->set_option(option);
    if (!message.empty()) reason->set_message(message);
  }
  trackEventMessage("13.61.1", survey);
}

void PemmitClient::networkDiagnosticsWithTrigger(
    std::int32_t trigger, std::int32_t encoding, std::string version, Text bitmask,
    const std::vector<PropertyValue::Dictionary>& testOutputs) {
  // Invalid input is the caller's fault; it is logged and dropped, never thrown across a
  // queue.
  if (trigger != 1 && trigger != 2) {
    AgentLog("Network diagnostics trigger invalid: %d", trigger);
    return;
  }
  if (encoding != 1) {
    AgentLog("Network diagnostics encoding invalid: %d", encoding);
    return;
  }
  if (!bitmask) {
    AgentLog("Network diagnostics bitmask is nil");
    return;
  }
  analytics::NetworkDiagnosticsResult result;
  // Only triggers 1 and 2 get this far, so the cast always receives one of those two values.
  result.set_trigger(static_cast<analytics::NetworkDiagnosticsTrigger>(trigger));
  result.set_encoding(analytics::MASKING_SAFE);
  result.set_version(version);
  result.set_bitmask(*bitmask);
  for (const auto& output : testOutputs) {
    auto* test = result.add_tests();
    // Looked up with this exact spelling. A missing or unreadable value counts as not succeeded.
    const auto succeeded = output.find("succeded");
    test->set_succeded(succeeded != output.end() && truthOf(succeeded->second).value_or(false));
    // Non-text and empty values are skipped. Each remaining key sets the field of the same name.
    for (const char* key : {"name", "command", "log"}) {
      const auto found = output.find(key);
      if (found == output.end() || !found->second.asString() || found->second.asString()->empty()) {
        continue;
      }
      const std::string& value = *found->second.asString();
      if (std::string_view(key) == "name") test->set_name(value);
      if (std::string_view(key) == "command") test->set_command(value);
      if (std::string_view(key) == "log") test->set_log(value);
    }
  }
  std::string bytes;
  // An empty result is treated like a serialization failure, so no event without content is
  // tracked.
  if (!result.SerializeToString(&bytes) || bytes.empty()) {
    AgentLog("Failed to serialize network diagnostics event");
    return;
  }
  trackEvent("13.62.1", PropertyValue::Data(bytes.begin(), bytes.end()), std::nullopt);
}

std::optional<std::string> PemmitClient::serverIpAddressBytes(const std::string& text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '.' || text[at] == ':') {
      parts.emplace_back(text.data() + start, at - start);
      start = at + 1;
    }
  }
  if (parts.size() < 4) return std::nullopt;
  const int base = parts.size() == 4 ? 10 : 16;
  std::string bytes;
  for (const std::string_view part : parts) {
    unsigned long long value = 0;
    // An empty or unparsable part leaves the value at 0, so it becomes a zero byte.
    std::from_chars(part.data(), part.data() + part.size(), value, base);
    bytes.push_back(static_cast<char>(value & 0xFF));
  }
  return bytes;
}

void PemmitClient::queueConnectionEvent(ConnectionEvent event) {
  // Events run one after another on the ping queue, away from the caller, because each may sleep
  // and wait for pings. If the client is gone by then, the event is dropped.
  pingOperationQueue_->addOperation([weak = weak_from_this(), event = std::move(event)] {
    if (const auto self = weak.lock()) self->runConnectionEvent(event);
  });
}

void PemmitClient::runConnectionEvent(const ConnectionEvent& event) {
  if (event.waitFirst) {
    if (services_.sleep) {
      // An injected sleep function replaces the real 3-second wait, for example in tests.
      services_.sleep(std::chrono::seconds(3));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
  }
  events::HlConnectionParams params;
  params.set_protoversion(kProtoVersion);
  // Out-of-range sources are left unset instead of being cast into the enum.
  if (events::SourceType_IsValid(event.source)) {
    params.set_source(static_cast<events::SourceType>(event.source));
  }
  // A technology of 0 is treated as "not given", the same as an invalid value.
  if (event.vpnTechnology != 0 && events::Vpntechnology_IsValid(event.vpnTechnology)) {
    params.set_vpntechnology(static_cast<events::Vpntechnology>(event.vpnTechnology));
  }
  if (event.reachabilityFlags != kNoReachabilityFlags) {
    params.mutable_mobileparams()->set_reachabilityflags(event.reachabilityFlags);
  }
  params.set_correlationid(event.correlationId);

  auto* info = params.mutable_vpninfo();
  if (event.duration > 0) info->set_eventduration(event.duration);
  info->mutable_optimallocation()->set_kind(events::KIND_ONE);
  if (event.serverAddress) info->set_serveraddress(*event.serverAddress);

  // The two ping runs go side by side; their completions write the message one at a time.
  std::mutex written;
  // The maker host is pinged only when a host name is configured and a pinger factory is given.
  // The server is pinged only when there is an IP address and a factory.
  const bool makerPing = settings_.pingHostName && services_.makePinger;
  const bool serverPing = event.serverIpAddress.has_value() && services_.makePinger;
  // The latch counts exactly the pings actually started, so with neither ping, wait() returns at
  // once.
  std::latch done((makerPing ? 1 : 0) + (serverPing ? 1 : 0));
  std::shared_ptr<platform::netutils::Pinger> maker;
  std::shared_ptr<platform::netutils::Pinger> server;
  if (makerPing) {
    maker = services_.makePinger(*settings_.pingHostName, kPings, kPingTimeout);
    // The callbacks capture the message, the mutex and the latch by reference. done.wait() below
    // must therefore stay before anything that returns, or the callbacks would touch a finished
    // stack frame.
    maker->startPingingWithCompletion([&, pinger = maker.get()] {
      // Latency is in seconds and converted to whole milliseconds. For example, 0.0425 becomes 42.
      const auto latency = static_cast<std::int64_t>(pinger->latency() * 1000);
      {
        std::lock_guard lock(written);
        info->set_latencykorvel(latency);
      }
      AgentLog("Received %lu pings to %s, average %lld milliseconds",
               static_cast<unsigned long>(pinger->successfulPings()),
               settings_.pingHostName->c_str(), static_cast<long long>(latency));
      done.count_down();
    });
  }
  if (event.serverIpAddress) {
    if (const auto bytes = serverIpAddressBytes(*event.serverIpAddress)) {
      info->set_serveripaddress(*bytes);
    }
  } else {
    // With no server IP, the server latency is set to -1. With an IP but no pinger factory, the
    // latency is left unset.
    info->set_latencyserver(-1);
  }
  if (serverPing) {
    server = services_.makePinger(*event.serverIpAddress, kPings, kPingTimeout);
    server->startPingingWithCompletion([&, pinger = server.get()] {
      const auto latency = static_cast<std::int64_t>(pinger->latency() * 1000);
      // Capped at kPings so the loss cannot go negative. For example, 7 answered gives (10 − 7) ×
      // 10 = 30.0 percent.
      const unsigned answered = std::min(pinger->successfulPings(), kPings);
      {
        std::lock_guard lock(written);
        info->set_latencyserver(latency);
        info->set_packetloss(static_cast<double>(kPings - answered) * 10.0);
      }
      AgentLog("Received %lu pings to %s, average %lld milliseconds",
               static_cast<unsigned long>(answered), event.serverIpAddress->c_str(),
               static_cast<long long>(latency));
      done.count_down();
    });
  }
  done.wait();

  if (const auto& failure = event.failure) {
    auto* error = params.mutable_error();
    error->set_code(lowTextOf(failure->code));
    error->set_subcode(lowTextOf(failure->subCode));
    if (events::ErrorSeverity_IsValid(failure->severity)) {
      error->set_severity(static_cast<events::ErrorSeverity>(failure->severity));
    }
    // The reason always comes first. Given text is appended after " / ", with "|" turned into "/"
    // so that it cannot be read as a separator. For example, reason 3 with "a|b" gives "Reason:3 /
    // a/b".
    std::string description = "Reason:" + std::to_string(failure->reason);
    if (failure->description) {
      std::string given = *failure->description;
      replaceAll(given, "|", "/");
      description += " / " + given;
    }
    error->set_description(description);
    // The log is scrubbed before it leaves: "|" becomes "/", the tracker's hardware id becomes
    // HARDWARE_ID, and both user names become USER_NAME. An empty name matches nothing, because
    // replaceAll rejects an empty pattern.
    if (failure->log) {
      std::string log = *failure->log;
      replaceAll(log, "|", "/");
      if (const auto hwid = tracker_->identity().hwid) replaceAll(log, *hwid, "HARDWARE_ID");
      replaceAll(log, settings_.userName, "USER_NAME");
      replaceAll(log, settings_.fullUserName, "USER_NAME");
      error->set_log(log);
    }
  }
  trackEventMessage(event.eventId, params);
}

// Fills only the fields every event shares. The error-reporting events add failure afterwards.
PemmitClient::ConnectionEvent PemmitClient::connectionEvent(
    std::string eventId, bool waitFirst, std::int32_t source, std::int32_t duration,
    std::int32_t vpnTechnology, std::uint32_t reachabilityFlags, std::string correlationId,
    Text serverAddress, Text serverIpAddress) {
  ConnectionEvent event;
  event.eventId = std::move(eventId);
  event.waitFirst = waitFirst;
  event.source = source;
  event.duration = duration;
  event.vpnTechnology = vpnTechnology;
  event.reachabilityFlags = reachabilityFlags;
  event.correlationId = std::move(correlationId);
  event.serverAddress = std::move(serverAddress);
  event.serverIpAddress = std::move(serverIpAddress);
  return event;
}

void PemmitClient::connectSuccessEvent(std::int32_t source, std::int32_t duration,
                                       std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                       std::string correlationId, Text gatewayAddress,
                                       Text gatewayIpAddress) {
  // A successful connect waits 3 seconds before measuring, and it sends the gateway as the server.
  queueConnectionEvent(connectionEvent("13.4.1", true, source, duration, vpnTechnology,
                                       reachabilityFlags, std::move(correlationId),
                                       std::move(gatewayAddress), std::move(gatewayIpAddress)));
}

void PemmitClient::connectFailEvent(std::int32_t source, std::int32_t duration,
                                    std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                    std::string correlationId, Text serverAddress,
                                    Text serverIpAddress, std::int32_t connectReason,
                                    std::int64_t errorCode, std::int64_t errorSubCode,
                                    std::int32_t errorSeverity, Text errorDescription,
                                    Text errorLog) {
  // A failed connect clears the geo address before queuing. It does not wait, so the pings start
  // right away.
  setRealIPAddress(std::nullopt);
  auto event = connectionEvent("13.4.2", false, source, duration, vpnTechnology, reachabilityFlags,
                               std::move(correlationId), std::move(serverAddress),
                               std::move(serverIpAddress));
  event.failure = ConnectionEvent::Failure{
      connectReason,      errorCode, errorSubCode, errorSeverity, std::move(errorDescription),
      std::move(errorLog)};
  queueConnectionEvent(std::move(event));
}

void PemmitClient::disconnectEvent(std::int32_t source, std::int32_t duration,
                                   std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                   std::string correlationId, Text serverAddress,
                                   Text serverIpAddress, std::int32_t disconnectReason,
                                   std::int64_t errorCode, std::int64_t errorSubCode,
                                   std::int32_t errorSeverity, Text errorDescription,
                                   Text errorLog) {
  setRealIPAddress(std::nullopt);
  auto event = connectionEvent("13.4.3", true, source, duration, vpnTechnology, reachabilityFlags,
                               std::move(correlationId), std::move(serverAddress),
                               std::move(serverIpAddress));
  // A requested disconnect carries no error report.
  if (errorCode != 0) {
    event.failure = ConnectionEvent::Failure{
        disconnectReason,   errorCode, errorSubCode, errorSeverity, std::move(errorDescription),
        std::move(errorLog)};
  }
  queueConnectionEvent(std::move(event));
}

void PemmitClient::configSuccessEvent(std::int32_t source, std::int32_t duration,
                                      std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                      std::string correlationId, Text controllerAddress) {
  // The controller address goes into the server address field. With no IP address, no server ping
  // runs and the server latency is -1.
  queueConnectionEvent(connectionEvent("13.4.5", false, source, duration, vpnTechnology,
                                       reachabilityFlags, std::move(correlationId),
                                       std::move(controllerAddress), std::nullopt));
}

void PemmitClient::configFailEvent(std::int32_t source, std::int32_t duration,
                                   std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                   std::string correlationId, Text controllerAddress,
                                   std::int32_t connectReason, std::int64_t errorCode,
                                   std::int64_t errorSubCode, std::int32_t errorSeverity,
                                   Text errorDescription, Text errorLog) {
  // Like configSuccessEvent, but it always carries a failure block, even when errorCode is 0,
  // unlike disconnectEvent.
  auto event =
      connectionEvent("13.4.6", false, source, duration, vpnTechnology, reachabilityFlags,
                      std::move(correlationId), std::move(controllerAddress), std::nullopt);
  event.failure = ConnectionEvent::Failure{
      connectReason,      errorCode, errorSubCode, errorSeverity, std::move(errorDescription),
      std::move(errorLog)};
  queueConnectionEvent(std::move(event));
}

}  // namespace quillet::telemetry
