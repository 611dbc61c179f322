/*
 * Turns the remote configuration's property values into notification definitions. definitions
 * walks the "conditional" array, and create checks each dictionary's required fields and localizes
 * its texts. Constraint::create turns each recognised constraint key into a typed value, and
 * Action::create binds a button to one listener method from the allow-list. Type checks go through
 * the numeric helpers, which refuse values that would lose precision. An action's completion holds
 * only weak references, so it does nothing once the main queue or the listener is gone.
 */
#include "quillet/notifications/ConditionalNotification.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "common/localization/Localization.h"

namespace quillet::notifications {
namespace {

using platform::PropertyValue;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;

// Passes the text through common::Localization::L with its default table; every displayed string
// of a definition goes through here.
std::string localized(const std::string& text) {
  return common::Localization::L(text,
                                 std::optional<std::string>(common::Localization::kDefaultTable));
}

// Null when the key is absent; the pointer refers into the dictionary and is valid only while that
// dictionary lives unchanged.
const PropertyValue* entry(const Dictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// Null both when the key is missing and when its value is not a string, so callers cannot tell the
// two apart.
const std::string* stringAt(const Dictionary& dictionary, std::string_view key) {
  const PropertyValue* value = entry(dictionary, key);
  return value ? value->asString() : nullptr;
}

std::optional<bool> booleanOf(const PropertyValue& value) {
  // Only a true Boolean counts; an integer 0 or 1 gives nothing.
  if (value.type() != PropertyValue::Type::Boolean) return std::nullopt;
  return value.asBool();
}

// Any number that a floating value holds without loss.
std::optional<double> numberOf(const PropertyValue& value) {
  if (value.type() == PropertyValue::Type::Real) return value.asReal();
  if (value.type() == PropertyValue::Type::Integer) {
    const auto integer = value.asInteger();
    if (!integer) return std::nullopt;
    const double real = static_cast<double>(*integer);
    // The round trip refuses integers beyond double's 53-bit mantissa: 2^53 + 1 converts to 2^53,
    // which differs from the input, so nothing is returned.
    if (static_cast<std::int64_t>(real) != *integer) return std::nullopt;
    return real;
  }
  return std::nullopt;
}

// Any number that a signed integer holds without loss.
std::optional<std::int64_t> integerOf(const PropertyValue& value) {
  // An integer passes through unchanged; a real must be whole and in range.
  if (value.type() == PropertyValue::Type::Integer) return value.asInteger();
  if (value.type() == PropertyValue::Type::Real) {
    const double real = *value.asReal();
    // Fractional reals are refused (3.5 gives nothing), whole ones pass (3.0 gives 3); the bounds
    // keep the cast within the signed 64-bit range, outside which converting a double is
    // undefined.
    if (std::trunc(real) != real || real < -9.2e18 || real > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(real);
  }
  return std::nullopt;
}

bool isWebAddress(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// The listener methods a configuration may name, each with the check of its arguments
// and its call. The configuration comes from outside, so no other method is reachable.
struct AllowedMethod {
  // Checks the raw configured arguments before any call is built.
  std::function<bool(const Array&)> accepts;
  // Runs only after accepts returned true for the same arguments, which is what makes its
  // dereferences of the optionals hold.
  std::function<void(XpcListener&, const Array&)> call;
};

const std::map<std::string, AllowedMethod, std::less<>>& allowedMethods() {
  // Built once on first use and never destroyed, so the returned reference stays valid for the
  // whole process; the transparent comparator lets lookups use the selector string directly.
  static const auto* methods = new std::map<std::string, AllowedMethod, std::less<>>{
      {"notifyYpm:nag:keepAppOpenedOnError:closeWindowHandler:",
       {[](const Array& arguments) {
          // Requires exactly three arguments, a web address string followed by two Booleans; a
          // missing arguments entry arrives as an empty array and is refused.
          return arguments.size() == 3 && arguments[0].asString() != nullptr &&
                 isWebAddress(*arguments[0].asString()) && booleanOf(arguments[1]) &&
                 booleanOf(arguments[2]);
        },
        [](XpcListener& listener, const Array& arguments) {
          // The fourth argument is nullptr, so no close-window handler is given.
          listener.notifyYpm(*arguments[0].asString(), *booleanOf(arguments[1]),
                             *booleanOf(arguments[2]), nullptr);
        }}},
  };
  return *methods;
}

}  // namespace

const char* ConditionalNotification::rawText(Trigger trigger) {
  // The switch covers each named trigger; a value outside the enumeration falls through to the
  // empty string.
  switch (trigger) {
    case Trigger::connected:
      return "connected";
    case Trigger::connecting:
      return "connecting";
    case Trigger::disconnected:
      return "disconnected";
    case Trigger::disconnecting:
      return "disconnecting";
    case Trigger::reconnecting:
      return "reconnecting";
  }
  return "";
}

std::optional<ConditionalNotification::Trigger> ConditionalNotification::triggerFromRawText(
    std::string_view text) {
  // Inverse of rawText by linear search; unmatched text, including a different letter case, gives
  // nothing.
  for (const Trigger trigger : {Trigger::connected, Trigger::connecting, Trigger::disconnected,
                                Trigger::disconnecting, Trigger::reconnecting}) {
    if (text == rawText(trigger)) return trigger;
  }
  return std::nullopt;
}

std::optional<ConditionalNotification::Action> ConditionalNotification::Action::create(
    const Dictionary* dictionary, const std::shared_ptr<XpcListener>& xpcListener,
    const std::shared_ptr<platform::DispatchQueue>& mainQueue, platform::Logger& logger) {
  // An empty dictionary is treated as no action at all.
  if (dictionary == nullptr || dictionary->empty()) return std::nullopt;
  const std::string* buttonTitle = stringAt(*dictionary, "buttonTitle");
  const std::string* target = stringAt(*dictionary, "target");
  const std::string* selector = stringAt(*dictionary, "selector");
  // All three strings are required, and the target must equal kTargetXpcListener exactly.
  if (buttonTitle == nullptr || target == nullptr || *target != kTargetXpcListener ||
      selector == nullptr) {
    return std::nullopt;
  }
  Array arguments;
  // A missing or non-array arguments entry leaves the list empty and leaves the decision to the
  // method's accepts check.
  if (const PropertyValue* value = entry(*dictionary, "arguments"); value && value->asArray()) {
    arguments = *value->asArray();
  }
  // Only selectors in the allow-list are callable; any other configured method name is refused
  // here.
  const auto method = allowedMethods().find(*selector);
  if (method == allowedMethods().end()) {
    logger.warning("Conditional notification action dropped: method " + *selector +
                   " is not allowed");
    return std::nullopt;
  }
  if (!method->second.accepts(arguments)) {
    logger.warning("Conditional notification action dropped: arguments do not fit " + *selector);
    return std::nullopt;
  }
  Action action;
  action.buttonTitle = localized(*buttonTitle);
  // Only weak references are captured, so a stored completion keeps neither the listener nor the
  // main queue alive.
  std::weak_ptr<XpcListener> weakListener = xpcListener;
  std::weak_ptr<platform::DispatchQueue> weakMain = mainQueue;
  // The call and the checked arguments are copied into the closure, so every click uses the values
  // validated here.
  action.completion = [weakListener, weakMain, call = method->second.call, arguments] {
    auto main = weakMain.lock();
    if (!main) return;
    // The listener is locked on the main queue at call time; if it is gone by then the click does
    // nothing.
    main->async([weakListener, call, arguments] {
      if (auto listener = weakListener.lock()) call(*listener, arguments);
    });
  };
  return action;
}

std::optional<ConditionalNotification::Constraint> ConditionalNotification::Constraint::create(
    const std::string& key, const PropertyValue& value) {
  using enum Kind;
  // Checks go by value type first and key second, so a key with a mistyped value falls through
  // every branch. For example maxDisplayCount with 3.0 yields 3 and with 3.5 nothing, while
  // minSecondsFromInstallation with integer 5 misses the integer branch's keys and yields 5.0 from
  // the number branch.
  if (const auto boolean = booleanOf(value)) {
    if (key == "betaUpdateChannel") return Constraint{betaUpdateChannel, *boolean};
  }
  if (const auto integer = integerOf(value)) {
    if (key == "maxActionClickCount") return Constraint{maxActionClickCount, *integer};
    if (key == "maxDisplayCount") return Constraint{maxDisplayCount, *integer};
  }
  if (const std::string* text = value.asString()) {
    if (key == "minProductVersion") return Constraint{minProductVersion, *text};
  }
  if (const auto number = numberOf(value)) {
    if (key == "minSecondsFromInstallation") return Constraint{minSecondsFromInstallation, *number};
    if (key == "minSecondsFromLastDisplay") return Constraint{minSecondsFromLastDisplay, *number};
  }
  // A second integer branch; minTriggerCount with 2.0 yields 2 here as well.
  if (const auto integer = integerOf(value)) {
    if (key == "minTriggerCount") return Constraint{minTriggerCount, *integer};
  }
  return std::nullopt;
}

std::vector<ConditionalNotification::Constraint> ConditionalNotification::constraintsFromDictionary(
    const Dictionary& dictionary) {
  std::vector<Constraint> constraints;
  // Unknown keys and mistyped values are skipped silently; order follows the dictionary's
  // iteration order.
  for (const auto& [key, value] : dictionary) {
    if (auto constraint = Constraint::create(key, value)) constraints.push_back(*constraint);
  }
  return constraints;
}

std::optional<ConditionalNotification> ConditionalNotification::create(
    const Dictionary& dictionary, const std::shared_ptr<XpcListener>& xpcListener,
    const std::shared_ptr<platform::DispatchQueue>& mainQueue, platform::Logger& logger) {
  ConditionalNotification definition;
  const std::string* identifier = stringAt(dictionary, "identifier");
  if (identifier == nullptr) return std::nullopt;
  definition.identifier = *identifier;
  const PropertyValue* enabled = entry(dictionary, "enabled");
  // The value must be a Boolean; false still produces a definition, with enabled false, which
  // callers filter out.
  if (enabled == nullptr || !booleanOf(*enabled)) return std::nullopt;
  definition.enabled = *booleanOf(*enabled);
  const std::string* title = stringAt(dictionary, "title");
  if (title == nullptr) return std::nullopt;
  const std::string* informativeText = stringAt(dictionary, "informativeText");
  if (informativeText == nullptr) return std::nullopt;
  const PropertyValue* triggers = entry(dictionary, "triggers");
  if (triggers == nullptr || triggers->asArray() == nullptr) return std::nullopt;
  // One non-string trigger rejects the whole definition; unknown trigger names are kept as text.
  for (const PropertyValue& trigger : *triggers->asArray()) {
    if (trigger.asString() == nullptr) return std::nullopt;
    definition.triggers.push_back(*trigger.asString());
  }
  // Localization runs only after every required field has passed.
  definition.title = localized(*title);
  definition.informativeText = localized(*informativeText);
  if (const PropertyValue* delay = entry(dictionary, "delayFromTrigger")) {
    // A present but non-numeric delay becomes 0; an absent one keeps the field's default.
    definition.delayFromTrigger = numberOf(*delay).value_or(0);
  }
  if (const PropertyValue* dismissAfter = entry(dictionary, "dismissAfter")) {
    // A present but non-numeric value gives no dismissal time, the same as absence.
    definition.dismissAfter = numberOf(*dismissAfter);
  }
  const auto actionDictionary = [&](std::string_view key) -> const Dictionary* {
    const PropertyValue* value = entry(dictionary, key);
    return value ? value->asDictionary() : nullptr;
  };
  // An invalid action is dropped, but the definition is kept without that button.
  definition.action = Action::create(actionDictionary("action"), xpcListener, mainQueue, logger);
  definition.dismissAction =
      Action::create(actionDictionary("dismissAction"), xpcListener, mainQueue, logger);
  // Reuses the dictionary lookup; a non-dictionary constraints value means no constraints.
  if (const Dictionary* constraints = actionDictionary("constraints")) {
    definition.constraints = constraintsFromDictionary(*constraints);
  }
  return definition;
}

std::vector<ConditionalNotification> ConditionalNotification::definitions(
    const std::optional<Dictionary>& config, const std::shared_ptr<XpcListener>& xpcListener,
    const std::shared_ptr<platform::DispatchQueue>& mainQueue, platform::Logger& logger) {
  if (!config) return {};
  const PropertyValue* conditional = entry(*config, "conditional");
  if (conditional == nullptr || conditional->asArray() == nullptr) return {};
  // A single non-dictionary element empties the whole result, whereas a dictionary that fails
  // create is only skipped.
  for (const PropertyValue& element : *conditional->asArray()) {
    if (element.asDictionary() == nullptr) return {};
  }
  std::vector<ConditionalNotification> result;
  for (const PropertyValue& element : *conditional->asArray()) {
    if (auto definition = create(*element.asDictionary(), xpcListener, mainQueue, logger)) {
      result.push_back(std::move(*definition));
    }
  }
  return result;
}

}  // namespace quillet::notifications
