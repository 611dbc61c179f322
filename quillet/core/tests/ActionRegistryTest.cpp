/*
 * Tests an action registry that maps names to typed callbacks. The fixture registers three actions
 * that record their calls in calls_. performSelector should run a matching action with its
 * arguments converted and return no error. An unknown name, a wrong argument count or a wrong
 * argument type should return an error with a description and run nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/core/ActionRegistry.h"

using platform::PropertyValue;
using quillet::ActionRegistry;

namespace {

class ActionRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty template list registers an action that takes no arguments.
    registry_.add<>("openPreferences",
                    std::function<void()>([this] { calls_.push_back("prefs"); }));
    registry_.add<std::string, bool>(
        "notifyYpm", std::function<void(std::string, bool)>([this](std::string url, bool nag) {
          calls_.push_back(url + (nag ? " nag" : ""));
        }));
    // A PropertyValue parameter accepts any argument, so "track" checks only the type of the first
    // argument.
    registry_.add<std::int64_t, PropertyValue>(
        "track", std::function<void(std::int64_t, PropertyValue)>(
                     [this](std::int64_t id, PropertyValue any) {
                       calls_.push_back(std::to_string(id) + " " + any.description());
                     }));
  }

  ActionRegistry registry_;
  std::vector<std::string> calls_;
};

TEST_F(ActionRegistryTest, RegisteredActionsRunWithTheirArgumentsInOrder) {
  // An empty result means success, so EXPECT_FALSE here means the action ran.
  EXPECT_FALSE(registry_.performSelector("openPreferences", {}));
  EXPECT_FALSE(registry_.performSelector("notifyYpm", {"https://example.invalid/p", true}));
  // The array reaches the callback unconverted, and its description prints as (1, 2).
  EXPECT_FALSE(registry_.performSelector("track", {7, PropertyValue::Array{1, 2}}));
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"prefs", "https://example.invalid/p nag", "7 (1, 2)"}));
  EXPECT_TRUE(registry_.respondsToSelector("notifyYpm"));
  EXPECT_FALSE(registry_.respondsToSelector("terminate"));
}

TEST_F(ActionRegistryTest, UnknownNamesAndUnfitArgumentsRunNothing) {
  const struct {
    const char* selector;
    ActionRegistry::Arguments arguments;
    // The exact description expected, including the 1-based position of the offending argument.
    const char* error;
  } cases[] = {
      {"terminate", {}, "no action named 'terminate'"},
      {"openPreferences", {1}, "action 'openPreferences' takes 0 arguments, got 1"},
      {"notifyYpm", {"https://example.invalid/p"}, "action 'notifyYpm' takes 2 arguments, got 1"},
      {"notifyYpm",
       {"https://example.invalid/p", 1},
       "action 'notifyYpm' argument 2 has the wrong type"},
      {"notifyYpm", {true, true}, "action 'notifyYpm' argument 1 has the wrong type"},
  };
  // A failing case must not touch calls_, so the cases share the fixture without a reset.
  for (const auto& testCase : cases) {
    const auto error = registry_.performSelector(testCase.selector, testCase.arguments);
    ASSERT_TRUE(error) << testCase.selector;
    EXPECT_EQ(error->description, testCase.error);
  }
  // gtest builds a fresh fixture for each test, so calls_ starts empty and any entry means some
  // case ran.
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
