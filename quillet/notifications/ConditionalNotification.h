#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/XpcListener.h"

namespace quillet::notifications {

// One notification that the remote configuration defines, read afresh from the
// configuration at every evaluation.
struct ConditionalNotification {
  using Dictionary = platform::PropertyValue::Dictionary;
  using Trigger = UserNotificationCenter::Trigger;

  // What a configured button does: one allowed method of the XPC listener, run on the
  // main queue with the configured arguments.
  struct Action {
    // The only target a configuration may name.
    static constexpr const char* kTargetXpcListener = "xpcListener";

    std::string buttonTitle;
    std::function<void()> completion;

    // Nothing when the dictionary is absent, empty or unusable. A method outside the
    // allowed ones, or arguments that do not fit it, are dropped with a log line.
    static std::optional<Action> create(const Dictionary* dictionary,
                                        const std::shared_ptr<XpcListener>& xpcListener,
                                        const std::shared_ptr<platform::DispatchQueue>& mainQueue,
                                        platform::Logger& logger);
  };

  struct Constraint {
    enum class Kind {
      betaUpdateChannel,
      maxActionClickCount,
      maxDisplayCount,
      minProductVersion,
      minSecondsFromInstallation,
      minSecondsFromLastDisplay,
      minTriggerCount,
    };
    Kind kind;
    std::variant<bool, std::int64_t, std::string, double> value;

    // Nothing for an unknown key or a value of the wrong type.
    static std::optional<Constraint> create(const std::string& key,
                                            const platform::PropertyValue& value);
  };

  std::string identifier;
  bool enabled = false;
  std::optional<Action> action;
  std::optional<Action> dismissAction;
  std::string title;
  std::string informativeText;
  double delayFromTrigger = 0;
  std::optional<double> dismissAfter;
  std::vector<std::string> triggers;
  std::vector<Constraint> constraints;

  // Nothing when a required field is missing or of the wrong type.
  static std::optional<ConditionalNotification> create(
      const Dictionary& dictionary, const std::shared_ptr<XpcListener>& xpcListener,
      const std::shared_ptr<platform::DispatchQueue>& mainQueue, platform::Logger& logger);

  // The definitions under "conditional" of the notifications' configuration, in order;
  // empty when that is not an array of dictionaries.
  static std::vector<ConditionalNotification> definitions(
      const std::optional<Dictionary>& config, const std::shared_ptr<XpcListener>& xpcListener,
      const std::shared_ptr<platform::DispatchQueue>& mainQueue, platform::Logger& logger);

  static std::vector<Constraint> constraintsFromDictionary(const Dictionary& dictionary);

  static const char* rawText(Trigger trigger);
  static std::optional<Trigger> triggerFromRawText(std::string_view text);
};

}  // namespace quillet::notifications
