/*
 * Tests ConditionalNotifications end to end: trigger counting, constraint checks, delayed
 * delivery, action clicks, the root check and concurrent state updates. The fixture wires the
 * object to a fake notification centre, which holds both the remote configuration and the stored
 * state, plus a fake updater, a fake XPC listener, a virtual clock and driven dispatch queues, and
 * rebuilds it through make when a test needs other dependencies. Nothing runs on its own: evaluate
 * and deliveredSince fire due timers and drain every queue the object made, then report which
 * identifiers the centre delivered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "quillet/notifications/ConditionalNotifications.h"
#include "quillet/testing/FakeUpdater.h"
#include "quillet/testing/FakeUserNotificationCenter.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::notifications {
namespace {

using platform::PropertyValue;
using ::testing::ElementsAre;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;
using Trigger = UserNotificationCenter::Trigger;
using namespace std::chrono_literals;

// Every definition carries the same allowed listener action, so tests that click it can check the
// listener's recorded call; the delay defaults to 0 and the triggers to "connected".
Dictionary definition(std::string identifier, Dictionary constraints, double delay = 0,
                      Array triggers = {"connected"}) {
  return Dictionary{
      {"identifier", identifier},
      {"enabled", true},
      {"title", "T"},
      {"informativeText", "I"},
      {"triggers", std::move(triggers)},
      {"delayFromTrigger", delay},
      {"constraints", std::move(constraints)},
      {"action", Dictionary{{"buttonTitle", "Open"},
                            {"target", "xpcListener"},
                            {"selector", "notifyYpm:nag:keepAppOpenedOnError:closeWindowHandler:"},
                            {"arguments", Array{"https://example.com/a", false, false}}}},
  };
}

class ConditionalNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install time is set 100 s before now, so minSecondsFromInstallation 100 is met and 101
    // is not.
    center_->setInstallTime(clock_->wallNow() - 100s);
    make({});
  }

  // Fills every shared dependency from the fixture and keeps only the fields the caller set, such
  // as productVersion or runningAsRoot. The stored state lives in the centre, so a rebuilt object
  // still sees it.
  void make(ConditionalNotifications::Dependencies changes) {
    changes.center = center_;
    changes.updater = updater_;
    changes.xpcListener = xpc_;
    changes.mainQueue = main_;
    changes.clock = clock_;
    changes.logger = logger_;
    // Without an explicit check, the object is built as not running as root.
    if (!changes.runningAsRoot) changes.runningAsRoot = [] { return false; };
    // Each queue the object asks for runs on the virtual clock and is kept in queues_, so
    // deliveredSince can drain it and NoQueueWaitsOutADelay can count and inspect it.
    changes.makeQueue = [this](std::string label) {
      auto queue = platform::DispatchQueue::createDriven(std::move(label), clock_);
      std::lock_guard lock(queuesMutex_);
      queues_.push_back(queue);
      return queue;
    };
    conditional_ = ConditionalNotifications::create(std::move(changes));
  }

  void configure(Array definitions) {
    // The object reads its definitions from the centre's remote configuration under "conditional",
    // so this replaces every definition at once.
    center_->setHerrikConfig(Dictionary{{"conditional", std::move(definitions)}});
  }

  // Evaluates and lets every delivery that is due now run.
  std::vector<std::string> evaluate(Trigger trigger = Trigger::connected) {
    // Counting before the call lets the result hold only this evaluation's deliveries.
    const auto before = center_->deliveredNotifications().size();
    conditional_->evaluateConditionalNotifications(trigger);
    return deliveredSince(before);
  }

  // Runs what the evaluations' queues have due, then lists the deliveries after `before`.
  std::vector<std::string> deliveredSince(std::size_t before) {
    // Timers due on the virtual clock are fired first, so their work is queued before the drains
    // run it.
    clock_->fireDue();
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    {
      std::lock_guard lock(queuesMutex_);
      queues = queues_;
    }
    for (const auto& queue : queues) queue->drain();
    std::vector<std::string> identifiers;
    const auto delivered = center_->deliveredNotifications();
    for (std::size_t i = before; i < delivered.size(); ++i) {
      // A delivered notification without an identifier is listed as an empty string.
      identifiers.push_back(delivered[i].identifier.value_or(""));
    }
    return identifiers;
  }

  // Returns the stored record for a definition or trigger name, or nullopt when the state or the
  // key is absent; the entry itself is taken to be a dictionary.
  std::optional<Dictionary> record(const std::string& key) const {
    const auto state = conditional_->conditionalNotificationsState();
    if (!state || !state->count(key)) return std::nullopt;
    return *state->at(key).asDictionary();
  }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<testing::FakeUserNotificationCenter> center_ =
      std::make_shared<testing::FakeUserNotificationCenter>();
  std::shared_ptr<testing::FakeUpdater> updater_ = std::make_shared<testing::FakeUpdater>();
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::Logger> logger_ = std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<ConditionalNotifications> conditional_;
  std::mutex queuesMutex_;
  std::vector<std::shared_ptr<platform::DispatchQueue>> queues_;
};

TEST_F(ConditionalNotificationsTest, CountsTriggersAndShowsWithinTheCountConstraints) {
  // "twice" may show twice, "third" only from the third trigger on, and "connected" needs 99
  // triggers. Traced: evaluations 1 and 2 show "twice", 3 and 4 show "third" ("twice" has reached
  // 2), and the fifth uses another trigger.
  configure({definition("third", {{"minTriggerCount", 3}}),
             definition("twice", {{"maxDisplayCount", 2}}),
             definition("connected", {{"minTriggerCount", 99}})});
  EXPECT_THAT(evaluate(), ElementsAre("twice"));
  EXPECT_THAT(evaluate(), ElementsAre("twice"));
  EXPECT_THAT(evaluate(), ElementsAre("third"));
  EXPECT_THAT(evaluate(), ElementsAre("third"));
  EXPECT_TRUE(evaluate(Trigger::disconnected).empty());

  // The trigger's count sits under the trigger's name, which the never-shown "connected"
  // definition shares; it still reads 4.
  EXPECT_EQ(record("connected")->at("count"), PropertyValue(4));
  EXPECT_EQ(record("disconnected")->at("count"), PropertyValue(1));
  EXPECT_EQ(record("twice")->at("displayCount"), PropertyValue(2));
  // lastDisplayed is stored as seconds since the epoch as a real number; the clock never moved, so
  // it equals now.
  EXPECT_EQ(record("twice")->at("lastDisplayed").asReal(),
            std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count());
  EXPECT_EQ(record("third")->at("displayCount"), PropertyValue(2));
}

TEST_F(ConditionalNotificationsTest, ConstraintTests) {
  struct Case {
    const char* name;
    Dictionary constraints;
    std::optional<std::string> productVersion;
    bool beta;
    bool shown;
  };
  // Versions compare component by component as numbers, so 2.9 is below 2.10. A missing product
  // version counts as 1.0, and an invalid or unknown constraint entry is ignored rather than
  // blocking the display.
  const std::vector<Case> cases = {
      {"no constraints", {}, {}, false, true},
      {"2.9 below 2.10", {{"minProductVersion", "2.10"}}, "2.9", false, false},
      {"2.10 above 2.9", {{"minProductVersion", "2.9"}}, "2.10", false, true},
      {"missing version is 1.0", {{"minProductVersion", "1.0"}}, {}, false, true},
      {"missing version below 1.1", {{"minProductVersion", "1.1"}}, {}, false, false},
      {"installed long enough", {{"minSecondsFromInstallation", 100}}, {}, false, true},
      {"installed too recently", {{"minSecondsFromInstallation", 101}}, {}, false, false},
      {"beta wanted, on beta", {{"betaUpdateChannel", true}}, {}, true, true},
      {"beta wanted, not on beta", {{"betaUpdateChannel", true}}, {}, false, false},
      {"never displayed", {{"minSecondsFromLastDisplay", 1e9}}, {}, false, true},
      {"ignored entries", {{"maxDisplayCount", "0"}, {"other", 0}}, {}, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    make({.productVersion = test.productVersion});
    updater_->betaChannel().setValue(test.beta);
    configure({definition("promo", test.constraints)});
    // Clearing the stored state keeps display counts from earlier cases from carrying into this
    // one, since the state outlives make.
    center_->setDefaultsStorage(std::nullopt);
    EXPECT_EQ(evaluate().size(), test.shown ? 1u : 0u);
  }
}

TEST_F(ConditionalNotificationsTest, DelaysRunOnTheVirtualClockInDueOrder) {
  auto disabled = definition("off", {});
  disabled["enabled"] = false;
  // The disabled definition is never scheduled; the other two fall due at 5 s and 10 s and must
  // arrive in that order, not in configuration order.
  configure({definition("ten", {}, 10), definition("five", {}, 5), disabled});
  EXPECT_TRUE(evaluate().empty());
  clock_->advance(5s);
  EXPECT_THAT(deliveredSince(0), ElementsAre("five"));
  clock_->advance(5s);
  EXPECT_THAT(deliveredSince(0), ElementsAre("five", "ten"));
}

TEST_F(ConditionalNotificationsTest, NoQueueWaitsOutADelay) {
  configure({definition("later", {}, 3600), definition("later still", {}, 7200)});
  EXPECT_TRUE(evaluate().empty());
  clock_->advance(3599s);
  EXPECT_TRUE(deliveredSince(0).empty());
  // Up to 3599 s nothing is due, and the object must not have made a delivery queue yet.
  EXPECT_TRUE(queues_.empty()) << "a delivery queue was made before anything was due";
  clock_->advance(1s);
  EXPECT_THAT(deliveredSince(0), ElementsAre("later"));
  ASSERT_EQ(queues_.size(), 1u);
  // A use count of 1 means only the fixture's list still holds the queue: the object let it go
  // after delivering, with "later still" not due for another hour.
  EXPECT_EQ(queues_.front().use_count(), 1) << "the queue is kept while nothing is due";
  clock_->advance(3600s);
  EXPECT_THAT(deliveredSince(0), ElementsAre("later", "later still"));
}

TEST_F(ConditionalNotificationsTest, DelaysBeyondTheClocksRangeAreNotOverAtOnce) {
  // Each delay lies past what the clock can reach or is infinite; the test expects no delivery
  // after a year rather than an immediate one.
  for (const double delay : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(delay);
    configure({definition("far", {}, delay)});
    EXPECT_TRUE(evaluate().empty());
    clock_->advance(24h * 365);
    EXPECT_TRUE(deliveredSince(0).empty());
  }
}

TEST_F(ConditionalNotificationsTest, ActionClickIsRecordedOnceBeforeItsMethodRunsAndEndsTheOffer) {
  configure({definition("offer", {{"maxActionClickCount", 1}})});
  ASSERT_THAT(evaluate(), ElementsAre("offer"));
  // deliverAlert receives three callbacks. Only the first, the action, is set, because the
  // definition has no dismiss action.
  const auto actions = center_->latestActions("deliverAlert");
  ASSERT_EQ(actions.size(), 3u);
  ASSERT_TRUE(actions[0]);
  EXPECT_FALSE(actions[1] || actions[2]);
  actions[0]();
  // The click is recorded at once, before the listener's method runs on the main queue, and with
  // maxActionClickCount 1 the next evaluation shows nothing.
  EXPECT_EQ(record("offer")->at("actionClickCount"), PropertyValue(1));
  EXPECT_EQ(xpc_->recorder.count("notifyYpm"), 0u);
  main_->drain();
  EXPECT_EQ(xpc_->recorder.count("notifyYpm"), 1u);
  EXPECT_TRUE(evaluate().empty());
}

TEST_F(ConditionalNotificationsTest, AsRootNothingIsCountedOrShown) {
  // Running as root, the trigger is neither counted nor shown, so no stored state is written at
  // all.
  make({.runningAsRoot = [] { return true; }});
  configure({definition("promo", {})});
  EXPECT_TRUE(evaluate().empty());
  EXPECT_FALSE(center_->defaultsStorage());
}

TEST_F(ConditionalNotificationsTest, ConcurrentUpdatesLoseNoCount) {
  // An unrelated key is stored first to check that updates merge into the stored dictionary rather
  // than replace it.
  center_->setDefaultsStorage(Dictionary{{"other", "kept"}});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int n = 0; n < 50; ++n) conditional_->recordDisplay("promo");
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 50 displays give 200; any lost update would leave fewer.
  EXPECT_EQ(record("promo")->at("displayCount"), PropertyValue(200));
  EXPECT_EQ(center_->defaultsStorage()->at("other"), PropertyValue("kept"));
}

}  // namespace
}  // namespace quillet::notifications
