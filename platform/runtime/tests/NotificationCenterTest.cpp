/*
 * Tests NotificationCenter delivery: observers register for one name, or for every name with an
 * empty string, and get back a Registration token whose lifetime or cancel() ends delivery. A post
 * calls matching blocks at once in registration order unless a DispatchQueue was given, in which
 * case delivery waits until that queue is drained.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace {

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  auto first = center.addObserver("herrikPropertiesUpdated", [&](const Notification& note) {
    calls.push_back("first " + note.userInfo.at("section").description());
  });
  // The empty name matches every post, so this observer runs right after the name-specific one
  // registered before it; the observer for another name is never called.
  auto every = center.addObserver(
      "", [&](const Notification& note) { calls.push_back("every " + note.name); });
  auto other =
      center.addObserver("somethingElse", [&](const Notification&) { calls.push_back("other"); });

  center.post("herrikPropertiesUpdated", {{"section", "Common"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first Common", "every herrikPropertiesUpdated"}));
}

TEST(NotificationCenterTest, RegistrationEndsWithItsTokenAndCanBeCancelledEarly) {
  NotificationCenter center;
  int calls = 0;
  {
    auto registration = center.addObserver("ping", [&](const Notification&) { ++calls; });
    center.post("ping");
    // Moving the token leaves the source inactive while the moved-to token keeps the observer, so
    // the second post still counts; calls reaches 2 and the post after the scope adds nothing.
    auto moved = std::move(registration);
    EXPECT_FALSE(registration.active());
    center.post("ping");
  }
  center.post("ping");
  EXPECT_EQ(calls, 2);

  auto registration = center.addObserver("ping", [&](const Notification&) { ++calls; });
  registration.cancel();
  registration.cancel();
  center.post("ping");
  EXPECT_EQ(calls, 2);
}

TEST(NotificationCenterTest, ObserverRemovedByAnEarlierBlockIsSkippedInThatPost) {
  NotificationCenter center;
  NotificationCenter::Registration second;
  int secondCalls = 0;
  // Cancelling the second observer inside the first one's block takes effect within that same
  // post.
  auto first = center.addObserver("sleep", [&](const Notification&) { second.cancel(); });
  second = center.addObserver("sleep", [&](const Notification&) { ++secondCalls; });
  center.post("sleep");
  EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenterTest, ObserverWithAQueueIsCalledThereLater) {
  NotificationCenter center;
  auto main = platform::DispatchQueue::createDriven("main");
  int calls = 0;
  auto registration = center.addObserver(
      NotificationCenter::kWorkspaceWillSleepNotification, [&](const Notification&) { ++calls; },
      main);
  center.post(NotificationCenter::kWorkspaceWillSleepNotification);
  center.post(NotificationCenter::kWorkspaceWillSleepNotification);
  EXPECT_EQ(calls, 0);
  // drain returns how many queued deliveries it ran: one per post.
  EXPECT_EQ(main->drain(), 2u);
  EXPECT_EQ(calls, 2);

  // A delivery that is still queued when the observer goes away does not run.
  center.post(NotificationCenter::kWorkspaceWillSleepNotification);
  registration.cancel();
  main->drain();
  EXPECT_EQ(calls, 2);
}

TEST(NotificationCenterTest, ProcessCentresAreDistinctAndStable) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  EXPECT_NE(&NotificationCenter::defaultCenter(), &NotificationCenter::workspaceCenter());
}

}  // namespace
