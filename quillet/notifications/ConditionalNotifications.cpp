/*
 * Runs conditional notifications when a connection trigger fires. evaluateConditionalNotifications
 * bumps the stored count for that trigger, rebuilds the definitions from the center's
 * configuration, keeps those that are enabled, name the trigger and pass shouldDeliver, and
 * schedules each after its delay. Delivery hands the alert to the center and records displays and
 * action clicks. All counters live in the center's defaults storage under kStateKey, one
 * dictionary per trigger text or definition identifier, and every write goes through updateRecord.
 */
#include "quillet/notifications/ConditionalNotifications.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "quillet/core/VersionCompare.h"
#include "quillet/notifications/DeliveryQueue.h"
#include "quillet/notifications/NotificationDelay.h"

namespace quillet::notifications {
namespace {

using platform::PropertyValue;
using Dictionary = PropertyValue::Dictionary;
using Kind = ConditionalNotification::Constraint::Kind;

// Used for minProductVersion checks when no product version is supplied.
constexpr const char* kDefaultProductVersion = "1.0";

// Copies the nested dictionary; a missing key and a non-dictionary value both give nothing.
std::optional<Dictionary> dictionaryAt(const Dictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  if (found == dictionary.end() || found->second.asDictionary() == nullptr) return std::nullopt;
  return *found->second.asDictionary();
}

// Only stored integers count; a real number under the key reads as absent.
std::optional<std::int64_t> integerAt(const std::optional<Dictionary>& record, const char* key) {
  if (!record) return std::nullopt;
  const auto found = record->find(key);
  if (found == record->end() || found->second.type() != PropertyValue::Type::Integer) {
    return std::nullopt;
  }
  return found->second.asInteger();
}

// Accepts integer and real entries; any other type, a missing key or no record reads as absent.
std::optional<double> numberAt(const std::optional<Dictionary>& record, const char* key) {
  if (!record) return std::nullopt;
  const auto found = record->find(key);
  if (found == record->end()) return std::nullopt;
  const auto type = found->second.type();
  if (type != PropertyValue::Type::Integer && type != PropertyValue::Type::Real) {
    return std::nullopt;
  }
  return found->second.asReal();
}

}  // namespace

std::shared_ptr<ConditionalNotifications> ConditionalNotifications::create(
    Dependencies dependencies) {
  // Wrapping the object in a shared_ptr is what lets weak_from_this in the scheduling code give a
  // non-empty pointer.
  return std::shared_ptr<ConditionalNotifications>(
      new ConditionalNotifications(std::move(dependencies)));
}

// The later initializers read dependencies_ after the move, so it must stay declared before them;
// each missing dependency falls back to the platform default.
ConditionalNotifications::ConditionalNotifications(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      mainQueue_(dependencies_.mainQueue ? dependencies_.mainQueue
                                         : platform::DispatchQueue::main()),
      clock_(dependencies_.clock ? dependencies_.clock : platform::Clock::system()),
      logger_(dependencies_.logger ? dependencies_.logger : platform::Logger::global()) {}

double ConditionalNotifications::nowSeconds() const {
  // Wall-clock seconds since the clock's epoch as a double, the unit stored in lastDisplayed and
  // actionTimestamp.
  return std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
}

// A snapshot read without the state mutex; nothing when the center is gone or has no storage.
std::optional<Dictionary> ConditionalNotifications::conditionalNotificationsState() const {
  const auto center = dependencies_.center.lock();
  if (!center) return std::nullopt;
  const auto storage = center->defaultsStorage();
  if (!storage) return std::nullopt;
  return dictionaryAt(*storage, kStateKey);
}

void ConditionalNotifications::updateRecord(const std::string& key,
                                            const std::function<void(Dictionary&)>& change) {
  const auto center = dependencies_.center.lock();
  if (!center) return;
  // The mutex covers the whole read-modify-write, so two updates from this object cannot both read
  // the old counts and lose an increment.
  std::lock_guard lock(stateMutex_);
  Dictionary storage = center->defaultsStorage().value_or(Dictionary{});
  Dictionary state = dictionaryAt(storage, kStateKey).value_or(Dictionary{});
  Dictionary record = dictionaryAt(state, key).value_or(Dictionary{});
  // The change sees an empty record the first time a key is written, so counters start from 0.
  change(record);
  state[key] = std::move(record);
  storage[kStateKey] = std::move(state);
  // The whole storage dictionary is written back, including entries this code does not manage.
  center->setDefaultsStorage(std::move(storage));
}

void ConditionalNotifications::evaluateConditionalNotifications(Trigger trigger) {
  // An injected root check takes precedence over geteuid; when running as root nothing is counted
  // or delivered.
  const bool root = dependencies_.runningAsRoot ? dependencies_.runningAsRoot() : geteuid() == 0;
  if (root) return;
  const auto center = dependencies_.center.lock();
  if (!center) return;

  const std::string triggerText = ConditionalNotification::rawText(trigger);
  std::int64_t count = 0;
  // The count rises before any definition is judged, so minTriggerCount includes this trigger: on
  // the third connected event count is 3 and a minimum of 3 passes.
  updateRecord(triggerText, [&count](Dictionary& record) {
    count = integerAt(record, "count").value_or(0) + 1;
    record["count"] = PropertyValue(count);
  });

  const std::string productVersion = dependencies_.productVersion.value_or(kDefaultProductVersion);
  std::vector<ConditionalNotification> chosen;
  // Definitions are rebuilt from the current configuration on every trigger, so configuration
  // changes apply from the next event.
  for (auto& definition : ConditionalNotification::definitions(
           center->herrikConfig(), dependencies_.xpcListener, mainQueue_, *logger_)) {
    const bool armed = std::find(definition.triggers.begin(), definition.triggers.end(),
                                 triggerText) != definition.triggers.end();
    if (definition.enabled && armed && shouldDeliver(definition, productVersion, count)) {
      chosen.push_back(std::move(definition));
    }
  }
  if (chosen.empty()) return;

  // A fresh delivery queue is made for each evaluation that has something to deliver.
  const auto deliveries =
      DeliveryQueue::create("conditionalNotifications", clock_, dependencies_.makeQueue);
  std::weak_ptr<ConditionalNotifications> weakSelf = weak_from_this();
  for (auto& definition : chosen) {
    const auto delay = NotificationDelay::fromSeconds(definition.delayFromTrigger);
    // Each definition moves into its own closure; if this object is gone when the delay ends,
    // nothing is delivered.
    deliveries->after(delay, [weakSelf, definition = std::move(definition)] {
      if (auto self = weakSelf.lock()) self->deliverConditionalNotification(definition);
    });
  }
}

bool ConditionalNotifications::shouldDeliver(const ConditionalNotification& definition,
                                             const std::string& productVersion,
                                             std::int64_t triggerCount) const {
  // Every constraint must pass, and a definition without constraints always passes; the record
  // keyed by identifier holds its display and click counters.
  const auto state = conditionalNotificationsState();
  const std::optional<Dictionary> record =
      state ? dictionaryAt(*state, definition.identifier) : std::nullopt;
  const auto center = dependencies_.center.lock();
  for (const auto& constraint : definition.constraints) {
    bool passes = true;
    switch (constraint.kind) {
      case Kind::betaUpdateChannel:
        // Without an updater the beta-channel constraint fails.
        passes = dependencies_.updater &&
                 std::get<bool>(constraint.value) == dependencies_.updater->betaChannel().value();
        break;
      case Kind::maxActionClickCount: {
        const auto clicks = integerAt(record, "actionClickCount");
        // A definition never clicked passes; with a maximum of 3, two recorded clicks pass and
        // three fail.
        passes = !clicks || *clicks < std::get<std::int64_t>(constraint.value);
        break;
      }
      case Kind::maxDisplayCount: {
        const auto displays = integerAt(record, "displayCount");
        passes = !displays || *displays < std::get<std::int64_t>(constraint.value);
        break;
      }
      case Kind::minProductVersion:
        passes = compareVersions(productVersion, std::get<std::string>(constraint.value)) >= 0;
        break;
      case Kind::minSecondsFromInstallation: {
        // Without a center the elapsed time counts as zero, so only a non-positive minimum passes.
        const auto since =
            center ? clock_->wallNow() - center->installTime() : platform::Clock::Duration::zero();
        passes = std::chrono::duration<double>(since).count() >= std::get<double>(constraint.value);
        break;
      }
      case Kind::minSecondsFromLastDisplay: {
        const auto last = numberAt(record, "lastDisplayed");
        // Never displayed passes; otherwise a display 3600 seconds ago fails a minimum of 7200.
        passes = !last || nowSeconds() - *last >= std::get<double>(constraint.value);
        break;
      }
      case Kind::minTriggerCount:
        passes = triggerCount >= std::get<std::int64_t>(constraint.value);
        break;
    }
    if (!passes) return false;
  }
  return true;
}

common::SecureUserNotification ConditionalNotifications::makeUserNotification(
    const ConditionalNotification& definition) {
  common::SecureUserNotification notification;
  notification.identifier = definition.identifier;
  notification.title = definition.title;
  notification.informativeText = definition.informativeText;
  // The action button appears only with a valid action, and the other button title is set only
  // with a dismissal action.
  notification.hasActionButton = definition.action.has_value();
  if (definition.action) notification.actionButtonTitle = definition.action->buttonTitle;
  if (definition.dismissAction)
    notification.otherButtonTitle = definition.dismissAction->buttonTitle;
  return notification;
}

void ConditionalNotifications::deliverConditionalNotification(
    const ConditionalNotification& definition) {
  const auto center = dependencies_.center.lock();
  if (!center) return;
  std::weak_ptr<ConditionalNotifications> weakSelf = weak_from_this();
  const std::string identifier = definition.identifier;
  UserNotificationCenter::Action action;
  if (definition.action) {
    // The click is on record before its method runs, once per click.
    action = [weakSelf, identifier, completion = definition.action->completion] {
      if (auto self = weakSelf.lock()) self->recordActionClick(identifier);
      if (completion) completion();
    };
  }
  UserNotificationCenter::Action dismiss;
  // Without a dismissal action the callback stays empty.
  if (definition.dismissAction) dismiss = definition.dismissAction->completion;
  // The same dismissal completion fills two callback slots; the last callback records the display,
  // so displayCount and lastDisplayed change only when the center invokes it.
  center->deliverAlert(makeUserNotification(definition), definition.dismissAfter, std::move(action),
                       dismiss, dismiss, [weakSelf, identifier] {
                         if (auto self = weakSelf.lock()) self->recordDisplay(identifier);
                       });
}

void ConditionalNotifications::recordDisplay(const std::string& identifier) {
  const double now = nowSeconds();
  // Increments displayCount from 0 when absent and stamps lastDisplayed, which the
  // minSecondsFromLastDisplay check reads.
  updateRecord(identifier, [now](Dictionary& record) {
    const auto count = integerAt(record, "displayCount").value_or(0);
    record["displayCount"] = PropertyValue(count + 1);
    record["lastDisplayed"] = PropertyValue(now);
  });
}

void ConditionalNotifications::recordActionClick(const std::string& identifier) {
  const double now = nowSeconds();
  // actionClickCount feeds the maxActionClickCount check; actionTimestamp is stored but not read
  // by shouldDeliver.
  updateRecord(identifier, [now](Dictionary& record) {
    const auto count = integerAt(record, "actionClickCount").value_or(0);
    record["actionClickCount"] = PropertyValue(count + 1);
    record["actionTimestamp"] = PropertyValue(now);
  });
}

}  // namespace quillet::notifications
