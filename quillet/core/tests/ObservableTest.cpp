/*
 * Checks Observable<T>, which calls each observer with the new and old value on every setValue,
 * even when the value is equal. Observers run in registration order, with the ones given to the
 * constructor first. observe returns a shared_ptr token, and removal matches tokens by identity.
 * Changes to the observer list made during a notification pass apply from the next assignment. An
 * assignment made inside a pass runs a nested pass at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quillet/core/Observable.h"

using quillet::Observable;

namespace {

using Calls = std::vector<std::string>;

// For example, call("a", true, false) gives "a 1/0".
std::string call(const char* who, bool newValue, bool oldValue) {
  return std::string(who) + (newValue ? " 1" : " 0") + (oldValue ? "/1" : "/0");
}

TEST(ObservableTest, EveryAssignmentNotifiesInRegistrationOrderEvenWhenEqual) {
  Observable<bool> connected(false);
  Calls calls;
  connected.observe([&](bool now, bool before) { calls.push_back(call("a", now, before)); });
  connected.observe([&](bool now, bool before) { calls.push_back(call("b", now, before)); });
  connected.setValue(true);
  connected.setValue(true);
  EXPECT_EQ(calls, (Calls{"a 1/0", "b 1/0", "a 1/1", "b 1/1"}));
  EXPECT_TRUE(connected.value());
}

TEST(ObservableTest, ConstructorObserversComeFirstAndHearNothingOfTheInitialValue) {
  Calls calls;
  // The constructor's observer gets no call for the initial set. The first setValue gives it
  // before size 1 and now size 2, hence "initial 1->2".
  Observable<std::set<std::string>> ssids({"home"}, [&](const auto& now, const auto& before) {
    calls.push_back("initial " + std::to_string(before.size()) + "->" + std::to_string(now.size()));
  });
  EXPECT_TRUE(calls.empty());
  ssids.observe([&](const auto&, const auto&) { calls.push_back("later"); });
  ssids.setValue({"home", "office"});
  EXPECT_EQ(calls, (Calls{"initial 1->2", "later"}));

  int listed = 0;
  // Both listed blocks run on one assignment, in order: 1 + 10 = 11.
  Observable<int> counter(0, std::vector<Observable<int>::Block>{[&](int, int) { listed += 1; },
                                                                 [&](int, int) { listed += 10; }});
  EXPECT_EQ(listed, 0);
  counter.setValue(1);
  EXPECT_EQ(listed, 11);
}

TEST(ObservableTest, TokensAreRegistrationsByIdentity) {
  Observable<int> value(0);
  int calls = 0;
  const auto block = [&](int, int) { ++calls; };
  const auto first = value.observe(block);
  // The same block registered twice gives two distinct tokens. Removing one token leaves a single
  // call. A fresh Observation built from that block is a different object, so removing it removes
  // nothing.
  const auto second = value.observe(block);
  value.removeObservation(first);
  value.removeObservation(first);  // twice: no change
  value.removeObservation(std::make_shared<Observable<int>::Observation>(block));  // unknown
  value.setValue(1);
  EXPECT_EQ(calls, 1);
  value.removeObservation(second);
  value.setValue(2);
  EXPECT_EQ(calls, 1);
}

TEST(ObservableTest, ChangesDuringAPassApplyFromTheNextAssignment) {
  Observable<int> value(0);
  Calls calls;
  std::shared_ptr<Observable<int>::Observation> self;
  // During the pass for 1 this observer removes itself and adds another. The pass still runs
  // "last" and skips "added". The pass for 2 no longer has "self" and runs "added" after "last".
  self = value.observe([&](int now, int) {
    calls.push_back("self " + std::to_string(now));
    value.removeObservation(self);
    value.observe([&](int later, int) { calls.push_back("added " + std::to_string(later)); });
  });
  value.observe([&](int now, int) { calls.push_back("last " + std::to_string(now)); });
  value.setValue(1);
  EXPECT_EQ(calls, (Calls{"self 1", "last 1"}));
  calls.clear();
  value.setValue(2);
  EXPECT_EQ(calls, (Calls{"last 2", "added 2"}));
}

TEST(ObservableTest, AssignmentInsideAPassNestsAndTheOuterPassKeepsItsPair) {
  Observable<int> value(0);
  Calls calls;
  value.observe([&](int now, int before) {
    calls.push_back("first " + std::to_string(now) + "/" + std::to_string(before));
    // The nested setValue(2) runs a full pass, first 2/1 and then second 2/1, before the outer
    // pass goes on to give the second observer its own pair, 1/0.
    if (now == 1) value.setValue(2);
  });
  value.observe([&](int now, int before) {
    calls.push_back("second " + std::to_string(now) + "/" + std::to_string(before));
  });
  value.setValue(1);
  EXPECT_EQ(calls, (Calls{"first 1/0", "first 2/1", "second 2/1", "second 1/0"}));
  EXPECT_EQ(value.value(), 2);
}

TEST(ObservableTest, WithoutObserversAnAssignmentOnlyStores) {
  Observable<std::optional<std::string>> address(std::nullopt);
  address.setValue("203.0.113.7");
  EXPECT_EQ(address.value(), "203.0.113.7");
}

}  // namespace
