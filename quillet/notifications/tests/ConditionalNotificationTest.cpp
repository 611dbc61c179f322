/*
 * Tests how ConditionalNotification::definitions turns the "conditional" array of a configuration
 * into notification definitions, and how Constraint::create accepts single constraint entries.
 * Each test builds dictionaries from the definition and ypmAction helpers, parses them against a
 * fake XPC listener, a test-driven main queue and a recording logger, and checks the parsed
 * fields, the localized texts and what was logged. SetUp installs a temporary English string table
 * before any parse, because titles and button titles are looked up in it, and TearDown removes it
 * again. Action completions are checked by draining the main queue and reading the listener's
 * recorded calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/localization/Localization.h"
#include "common/localization/StringTables.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/notifications/ConditionalNotification.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::notifications {
namespace {

using platform::PropertyValue;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;
using Kind = ConditionalNotification::Constraint::Kind;

// Selector that the action tests expect to be accepted when it is given a text, a bool and a bool
// as arguments.
constexpr const char* kYpm = "notifyYpm:nag:keepAppOpenedOnError:closeWindowHandler:";

// Builds a valid definition, then applies overrides and removals in that order, so a key named in
// both ends up absent. For example, definition({{"title", 7}}) keeps every required field but
// makes the title a number.
Dictionary definition(Dictionary changes = {}, std::vector<std::string> removed = {}) {
  Dictionary result{{"identifier", "promo"},
                    {"enabled", true},
                    {"title", "PromoTitle"},
                    {"informativeText", "Plain words"},
                    {"triggers", Array{"connected"}}};
  for (auto& [key, value] : changes) result[key] = value;
  for (const auto& key : removed) result.erase(key);
  return result;
}

// The default arguments are a web address and two bools, which the action test expects to be kept;
// callers pass other arrays to break the argument list.
Dictionary ypmAction(Array arguments = {"https://example.com/offer", false, true}) {
  return Dictionary{{"buttonTitle", "PromoButton"},
                    {"target", "xpcListener"},
                    {"selector", kYpm},
                    {"arguments", std::move(arguments)}};
}

class ConditionalNotificationTest : public ::testing::Test {
 protected:
  // Writes a Localizable.strings file into the temporary bundle, so "PromoTitle" resolves to "A
  // better plan" and "PromoButton" to "Show me"; "Plain words" has no entry and must come back
  // unchanged.
  void SetUp() override {
    const auto folder = std::filesystem::path(bundle_.path()) / "Resources/en.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Localizable.strings")
        << "\"PromoTitle\" = \"A better plan\"; \"PromoButton\" = \"Show me\";";
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(bundle_.path()), std::vector<std::string>{"en"}));
  }
  // Localization tables are global, so they are cleared here to keep them from reaching other
  // tests.
  void TearDown() override { common::Localization::setTables(nullptr); }

  // Wraps the array in a top-level dictionary with "enabled" set to true, as the configuration's
  // "conditional" key.
  std::vector<ConditionalNotification> parse(Array conditional) {
    return ConditionalNotification::definitions(
        Dictionary{{"enabled", true}, {"conditional", std::move(conditional)}}, xpc_, main_,
        logger_);
  }

  platform::testing::TemporaryDirectory bundle_;
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::createDriven("main");
  platform::RecordingLogger logger_;
};

// One definition with every optional field; the integer delay 5 must come back as 5.0, the
// non-dictionary dismissAction as absent, and the "unknown" constraint must be dropped while
// maxDisplayCount is kept.
TEST_F(ConditionalNotificationTest, ParsesAFullDefinitionWithLocalizedTexts) {
  const auto definitions =
      parse({definition({{"delayFromTrigger", 5},
                         {"dismissAfter", 2.5},
                         {"action", ypmAction()},
                         {"dismissAction", "not a dictionary"},
                         {"triggers", Array{"connected", "Disconnected"}},
                         {"constraints", Dictionary{{"maxDisplayCount", 3}, {"unknown", 1}}}})});
  ASSERT_EQ(definitions.size(), 1u);
  const ConditionalNotification& parsed = definitions[0];
  EXPECT_EQ(parsed.identifier, "promo");
  EXPECT_TRUE(parsed.enabled);
  EXPECT_EQ(parsed.title, "A better plan");
  EXPECT_EQ(parsed.informativeText, "Plain words");
  EXPECT_EQ(parsed.triggers, (std::vector<std::string>{"connected", "Disconnected"}));
  EXPECT_EQ(parsed.delayFromTrigger, 5.0);
  EXPECT_EQ(parsed.dismissAfter, 2.5);
  ASSERT_TRUE(parsed.action);
  EXPECT_EQ(parsed.action->buttonTitle, "Show me");
  EXPECT_FALSE(parsed.dismissAction);
  ASSERT_EQ(parsed.constraints.size(), 1u);
  EXPECT_EQ(parsed.constraints[0].kind, Kind::maxDisplayCount);

  // The button's method runs later, on the main queue, with the configured values.
  parsed.action->completion();
  // Calling the completion only posts to the main queue, so the listener has seen nothing until
  // the queue is drained.
  EXPECT_EQ(xpc_->recorder.count("notifyYpm"), 0u);
  main_->drain();
  ASSERT_EQ(xpc_->recorder.calls().size(), 1u);
  EXPECT_EQ(xpc_->recorder.calls()[0].arguments.at(0), PropertyValue("https://example.com/offer"));

  // A definition with only the required fields yields a zero delay, no dismissAfter and no
  // constraints.
  const auto defaults = parse({definition()});
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].delayFromTrigger, 0.0);
  EXPECT_FALSE(defaults[0].dismissAfter);
  EXPECT_TRUE(defaults[0].constraints.empty());
}

TEST_F(ConditionalNotificationTest, DropsDefinitionsMissingRequiredFields) {
  struct Case {
    const char* name;
    Dictionary definition;
  };
  // Each bad definition is parsed next to a valid one, so a result of size one shows the bad one
  // alone was dropped and not the whole list.
  const std::vector<Case> cases = {
      {"no identifier", definition({}, {"identifier"})},
      {"enabled as text", definition({{"enabled", "true"}})},
      {"title a number", definition({{"title", 7}})},
      {"no informative text", definition({}, {"informativeText"})},
      {"a trigger that is a number", definition({{"triggers", Array{"connected", 1}}})},
      {"triggers not an array", definition({{"triggers", "connected"}})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_TRUE(parse({test.definition, definition()}).size() == 1u);
  }
  // An empty triggers array is still an array, so the definition is kept.
  EXPECT_EQ(parse({definition({{"triggers", Array{}}})}).size(), 1u);
  // One element that is no dictionary empties the whole list.
  EXPECT_TRUE(parse({definition(), definition(), definition(), 3}).empty());
  // A missing configuration yields an empty list rather than a failure.
  EXPECT_TRUE(ConditionalNotification::definitions(std::nullopt, xpc_, main_, logger_).empty());
}

TEST_F(ConditionalNotificationTest, ActionsNameOnlyAllowedListenerMethodsWithFittingArguments) {
  struct Case {
    const char* name;
    Dictionary action;
    bool kept;
    bool logged;
  };
  // Each variant changes one thing from the allowed action. A wrong target or a missing button
  // title drops the action silently, while a disallowed selector, a wrong argument count or type,
  // or a non-web address drops it and writes a log line.
  Dictionary otherTarget = ypmAction();
  otherTarget["target"] = "vpnSessionManager";
  Dictionary noTitle = ypmAction();
  noTitle.erase("buttonTitle");
  Dictionary notAllowed = ypmAction(Array{});
  notAllowed["selector"] = "resume";
  const std::vector<Case> cases = {
      {"allowed", ypmAction(), true, false},
      {"other target", otherTarget, false, false},
      {"no button title", noTitle, false, false},
      {"method not allowed", notAllowed, false, true},
      {"too few arguments", ypmAction(Array{"https://example.com", true}), false, true},
      {"argument of the wrong type", ypmAction(Array{"https://example.com", "no", true}), false,
       true},
      {"address that is not a web page", ypmAction(Array{"file:///etc/passwd", false, false}),
       false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    platform::RecordingLogger logger;
    // Unlike parse, this outer dictionary has no "enabled" key, and the test still expects the
    // definition back; only its action varies.
    const auto parsed = ConditionalNotification::definitions(
        Dictionary{{"conditional", Array{definition({{"action", test.action}})}}}, xpc_, main_,
        logger);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].action.has_value(), test.kept);
    EXPECT_EQ(!logger.lines().empty(), test.logged);
  }
}

TEST_F(ConditionalNotificationTest, ConstraintsNeedTheirKeyAndValueType) {
  struct Case {
    const char* key;
    PropertyValue value;
    std::optional<Kind> kind;
  };
  // A constraint needs both a known key and a value of the right type: betaUpdateChannel needs a
  // bool, the count constraints need a whole number (3.0 passes, 2.5 and "3" fail),
  // minSecondsFromLastDisplay takes a fraction, and an unknown key such as "maxClicks" yields
  // nothing.
  const std::vector<Case> cases = {
      {"betaUpdateChannel", true, Kind::betaUpdateChannel},
      {"betaUpdateChannel", 1, std::nullopt},
      {"maxActionClickCount", 1, Kind::maxActionClickCount},
      {"maxDisplayCount", 3.0, Kind::maxDisplayCount},
      {"maxDisplayCount", "3", std::nullopt},
      {"maxDisplayCount", 2.5, std::nullopt},
      {"minProductVersion", "2.10", Kind::minProductVersion},
      {"minSecondsFromInstallation", 60, Kind::minSecondsFromInstallation},
      {"minSecondsFromLastDisplay", 0.5, Kind::minSecondsFromLastDisplay},
      {"minTriggerCount", 3, Kind::minTriggerCount},
      {"minTriggerCount", true, std::nullopt},
      {"maxClicks", 3, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key);
    const auto constraint = ConditionalNotification::Constraint::create(test.key, test.value);
    EXPECT_EQ(constraint ? std::optional<Kind>(constraint->kind) : std::nullopt, test.kind);
  }
}

// The completion is posted while the listener exists, then the test's only owner of the listener
// is dropped. The test expects draining to report one task run, with no call left to check.
TEST_F(ConditionalNotificationTest, ActionDoesNothingOnceTheListenerIsGone) {
  const auto parsed = parse({definition({{"action", ypmAction()}})});
  ASSERT_TRUE(parsed.at(0).action);
  parsed[0].action->completion();
  xpc_.reset();
  EXPECT_EQ(main_->drain(), 1u);
}

}  // namespace
}  // namespace quillet::notifications
