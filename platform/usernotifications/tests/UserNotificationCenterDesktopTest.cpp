/*
 * Tests UserNotificationCenter with a desktop faked in memory. The fake records show and close
 * calls and keeps the answer callbacks the centre gives it, and the tests call those callbacks
 * directly to stand for the user answering on the desktop. Everything runs on the test thread, so
 * nothing is locked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usernotifications/UserNotificationCenter.h"

namespace platform::usernotifications {
namespace {

using Notification = platform::usernotifications::UserNotification;

class FakeDesktop : public DesktopNotifications {
 public:
  // The stored answers are what the tests later invoke as actionInvoked and dismissed.
  void setAnswers(Answers answers) override { this->answers = std::move(answers); }
  void show(const Notification& notification) override { shown.push_back(notification); }
  void close(const std::string& identifier) override { closed.push_back(identifier); }

  Answers answers;
  std::vector<Notification> shown;
  std::vector<std::string> closed;
};

// What the delegate was told, one line per call.
class RecordingDelegate : public UserNotificationCenterDelegate {
 public:
  void didActivateNotification(UserNotificationCenter&, const Notification& n) override {
    std::string line =
        "activate " + n.identifier.value_or("?") + " " + std::to_string(n.activationType);
    if (n.additionalActivationAction) {
      line += " " + n.additionalActivationAction->identifier.value_or("?");
    }
    calls.push_back(line);
  }
  void didDismissAlert(UserNotificationCenter&, const Notification& n) override {
    calls.push_back("dismiss " + n.identifier.value_or("?"));
  }
  std::vector<std::string> calls;
};

// Two additional actions make "additional:0" and "additional:1" valid keys and leave
// "additional:2" out of range.
Notification named(const std::string& identifier) {
  auto notification = Notification::withIdentifier(identifier);
  notification.title = "Title " + identifier;
  notification.additionalActions = std::vector<Notification::Action>{
      {.identifier = "first", .title = "First"}, {.identifier = "second", .title = "Second"}};
  return notification;
}

// The raw desktop pointer stays valid while center owns the fake. The delegate member is
// initialised before the constructor body runs, so setDelegate receives a live object.
struct Fixture {
  Fixture() {
    auto owned = std::make_unique<FakeDesktop>();
    desktop = owned.get();
    center = std::make_unique<UserNotificationCenter>(Clock::system(), std::move(owned));
    center->setDelegate(delegate);
  }
  FakeDesktop* desktop;
  std::unique_ptr<UserNotificationCenter> center;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST(UserNotificationCenterDesktopTest, DeliveredNotificationsAreShownAndClosedOnTheDesktop) {
  Fixture f;
  f.center->deliverNotification(named("a"));
  f.center->deliverNotification(named("b"));
  // With no identifier, neither the removal below nor removeAllDeliveredNotifications can close it
  // on the desktop, yet it is counted as delivered.
  f.center->deliverNotification(Notification{});  // shown, but nothing can name it later
  // Scheduled only, so it is not shown: three shown, not four.
  f.center->scheduleNotification(named("later"));
  ASSERT_EQ(f.desktop->shown.size(), 3u);
  EXPECT_EQ(f.desktop->shown[0].identifier, "a");
  EXPECT_TRUE(f.desktop->shown[0].presented);
  EXPECT_TRUE(f.desktop->shown[0].actualDeliveryDate.has_value());

  f.center->removeDeliveredNotification(Notification::withIdentifier("not-delivered"));
  f.center->removeDeliveredNotification(Notification{});
  EXPECT_EQ(f.center->deliveredNotifications().size(), 3u);
  f.center->removeDeliveredNotification(Notification::withIdentifier("a"));
  EXPECT_EQ(f.desktop->closed, (std::vector<std::string>{"a"}));
  f.center->deliverNotification(named("c"));
  // Closes b and c but not the unnamed one, which has no identifier to close; the centre's list
  // still ends up empty.
  f.center->removeAllDeliveredNotifications();
  EXPECT_EQ(f.desktop->closed, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(f.center->deliveredNotifications().empty());
}

TEST(UserNotificationCenterDesktopTest, DesktopAnswersBecomeDelegateCalls) {
  struct Case {
    std::string identifier;
    std::string key;
    std::vector<std::string> calls;
  };
  // default gives activation type 1 and the action button gives 2. The other button counts as a
  // dismissal, and "additional:N" gives type 4 with action N. A bad or out-of-range index, an
  // unknown key or an undelivered identifier gives no call. Each case runs in a fresh fixture.
  const std::vector<Case> cases = {
      {"a", "default", {"activate a 1"}},
      {"a", "action-button", {"activate a 2"}},
      {"a", "other-button", {"dismiss a"}},
      {"a", "additional:0", {"activate a 4 first"}},
      {"a", "additional:1", {"activate a 4 second"}},
      {"a", "additional:2", {}},
      {"a", "additional:", {}},
      {"a", "additional:1x", {}},
      {"a", "additional:-1", {}},
      {"a", "unknown", {}},
      {"gone", "default", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " " + c.key);
    Fixture f;
    f.center->deliverNotification(named("a"));
    f.desktop->answers.actionInvoked(c.identifier, c.key);
    EXPECT_EQ(f.delegate->calls, c.calls);
  }

  Fixture f;
  f.center->deliverNotification(named("a"));
  f.desktop->answers.dismissed("a");
  // An answer for an identifier that is not delivered is dropped.
  f.desktop->answers.dismissed("gone");
  EXPECT_EQ(f.delegate->calls, (std::vector<std::string>{"dismiss a"}));
  // An answer leaves the centre's record as delivered.
  EXPECT_EQ(f.center->deliveredNotifications().front().activationType,
            Notification::kActivationNone);
}

}  // namespace
}  // namespace platform::usernotifications
