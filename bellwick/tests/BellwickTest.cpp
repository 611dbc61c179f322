/*
 * Checks Bellwick in two ways. BellwickTest drives one object directly against a centre that
 * shares a virtual clock with it, so the ages of delivered notifications are set by advancing the
 * clock. BellwickServiceTest runs a listener with ServiceDelegate on its own queue under a
 * temporary runtime directory. MainApplication connects to that listener, sends requests by
 * message name and records the callbacks that come back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "bellwick/Bellwick.h"
#include "bellwick/ServiceDelegate.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/xpc/Listener.h"
#include "quillet/xpc/XpcValues.h"

namespace bellwick {
namespace {

using platform::PropertyValue;
using ::testing::ElementsAre;
using Notification = common::SecureUserNotification;
using Center = platform::usernotifications::UserNotificationCenter;
using namespace std::chrono_literals;
namespace v = quillet::xpcvalues;

using SystemNotification = platform::usernotifications::UserNotification;

template <typename Record>
std::vector<std::string> identifiers(const std::vector<Record>& list) {
  std::vector<std::string> result;
  for (const auto& n : list) result.push_back(n.identifier.value_or("<none>"));
  return result;
}

class BellwickTest : public ::testing::Test {
 protected:
  // The same clock goes to the centre and to every Bellwick, so the centre's delivery stamps and
  // the cut-off in removeOldNotificationsWithIdentifier come from one time source.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<Center> center_ = std::make_shared<Center>(clock_);
};

TEST_F(BellwickTest, RemovingOldNotificationsByIdentifierAgeAndPrefix) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    std::optional<std::string> prefix;
    std::vector<std::string> left;
  };
  // In each case "vpnconnection.connected" is 20 s old and the other three are fresh, so only the
  // identifier match can pass the age test, while the prefix removes by name at any age.
  const std::vector<Case> cases = {
      {"identifier and prefix", "vpnconnection.connected", "vpnconnection", {"other", "<none>"}},
      {"identifier only",
       "vpnconnection.connected",
       std::nullopt,
       {"vpnconnection.networkChanged", "other", "<none>"}},
      {"prefix found inside, any age", std::nullopt, "connection", {"other", "<none>"}},
      {"empty prefix matches nothing",
       std::nullopt,
       "",
       {"vpnconnection.connected", "vpnconnection.networkChanged", "other", "<none>"}},
  };
  // An empty weak connection gives pid 0 and no peer to report to; create also clears the centre,
  // which is empty here.
  auto bellwick = Bellwick::create({}, center_, clock_);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    center_->deliverNotification(SystemNotification::withIdentifier("vpnconnection.connected"));
    // 20 s exceeds kReplaceAfter (15 s), so the first delivery is old enough when its identifier
    // is named.
    clock_->advance(20s);
    center_->deliverNotification(
        SystemNotification::withIdentifier("vpnconnection.networkChanged"));
    center_->deliverNotification(SystemNotification::withIdentifier("other"));
    center_->deliverNotification(SystemNotification{});
    bellwick->removeOldNotificationsWithIdentifier(test.identifier, test.prefix);
    EXPECT_EQ(identifiers(center_->deliveredNotifications()), test.left);
    // Clears the centre between cases; the clock keeps running, but only ages within one round
    // matter.
    center_->removeAllDeliveredNotifications();
  }
}

TEST_F(BellwickTest, ANotificationOfTheSameIdentifierGoesOnlyWhenStrictlyOlderThanTheCutOff) {
  auto bellwick = Bellwick::create({}, center_, clock_);
  // Ages of 5 s and 15 s stay and 16 s goes: a delivery at now minus 15 s equals the cut-off, and
  // the comparison is strict.
  for (const auto& [age, stays] :
       std::vector<std::pair<std::chrono::seconds, bool>>{{5s, true}, {15s, true}, {16s, false}}) {
    center_->deliverNotification(SystemNotification::withIdentifier("vpnconnection.connected"));
    clock_->advance(age);
    // The prefix also occurs in the identifier, but the identifier branch is taken first, so age
    // alone decides.
    bellwick->removeOldNotificationsWithIdentifier("vpnconnection.connected", "vpnconnection");
    EXPECT_EQ(center_->deliveredNotifications().size(), stays ? 1u : 0u) << age.count();
    center_->removeAllDeliveredNotifications();
  }
  // Removal by a record without identifier names nothing.
  center_->deliverNotification(SystemNotification{});
  bellwick->removeDeliveredNotification(Notification{});
  EXPECT_EQ(center_->deliveredNotifications().size(), 1u);
}

TEST_F(BellwickTest, ThePeersReadOnlyFieldsNeverReachTheCentre) {
  auto bellwick = Bellwick::create({}, center_, clock_);
  // Sets every field the peer could forge; the checks below show which ones userNotification()
  // carries over (title, action button) and which it resets.
  Notification forged = Notification::withIdentifier("vpnconnection.connected");
  forged.title = "Connected";
  forged.hasActionButton = true;
  forged.actualDeliveryDate = clock_->wallNow() - 1h;
  forged.presented = true;
  forged.remote = true;
  forged.activationType = Notification::kActivationActionButtonClicked;
  forged.response = Notification::AttributedText{"yes", {}};
  forged.additionalActivationAction = Notification::Action{"more", "More"};
  bellwick->scheduleNotification(forged);
  bellwick->deliverNotification(forged);

  const auto scheduled = center_->scheduledNotifications();
  const auto delivered = center_->deliveredNotifications();
  ASSERT_EQ(scheduled.size(), 1u);
  ASSERT_EQ(delivered.size(), 1u);
  for (const SystemNotification& n : {scheduled.front(), delivered.front()}) {
    EXPECT_EQ(n.title, "Connected");
    EXPECT_TRUE(n.hasActionButton);
    EXPECT_FALSE(n.remote);
    EXPECT_EQ(n.activationType, SystemNotification::kActivationNone);
    EXPECT_EQ(n.response, std::nullopt);
    EXPECT_EQ(n.additionalActivationAction, std::nullopt);
  }
  // A scheduled notification has no delivery date and is not presented, whatever the peer claimed.
  EXPECT_EQ(scheduled.front().actualDeliveryDate, std::nullopt);
  EXPECT_FALSE(scheduled.front().presented);
  EXPECT_EQ(delivered.front().actualDeliveryDate, clock_->wallNow()) << "the centre's own stamp";
}

// The main application's end of a connection: sends requests and records the answers.
class MainApplication {
 public:
  // Exports the two callback names Bellwick calls and records each as "name identifier
  // activationType", with "?" and -1 when the argument does not decode.
  explicit MainApplication(std::string_view service) {
    auto connection = platform::xpc::Connection::connectToService(service, queue_);
    if (!connection) return;
    connection_ = connection.value();
    platform::xpc::Connection::ExportedObject object;
    for (const char* name : {"didActivateNotification:", "didDismissNotification:"}) {
      object[name] = [this, name](const PropertyValue& arguments,
                                  platform::xpc::Connection::Reply) {
        auto n = v::notificationAt(v::arguments(arguments), 0);
        std::lock_guard lock(mutex_);
        answers_.push_back(std::string(name) + " " + (n ? n->identifier.value_or("") : "?") + " " +
                           std::to_string(n ? n->activationType : -1));
      };
    }
    connection_->setExportedObject(std::move(object));
    // Set from the connection's queue and read from the test thread, hence the atomic; the refusal
    // test waits on it.
    connection_->setInterruptionHandler([this] { ended_ = true; });
    connection_->setInvalidationHandler([this] { ended_ = true; });
    connection_->resume();
  }
  ~MainApplication() {
    if (connection_) connection_->invalidate();
    // The empty sync waits for work already queued on queue_, so handlers that capture this finish
    // before the members are destroyed.
    queue_->sync([] {});
  }

  void send(std::string_view method, PropertyValue::Array arguments,
            platform::xpc::RemoteProxy::ReplyHandler reply = nullptr) {
    auto proxy = connection_->remoteObjectProxyWithErrorHandler([](const platform::Error&) {});
    if (reply) {
      proxy.call(method, PropertyValue(std::move(arguments)), std::move(reply));
    } else {
      proxy.call(method, PropertyValue(std::move(arguments)));
    }
  }
  std::vector<std::string> delivered() {
    // Blocks the test thread on the promise until the reply arrives; a reply that does not decode
    // yields {"?"}.
    std::promise<std::vector<std::string>> result;
    send("deliveredNotifications:", {}, [&result](PropertyValue value) {
      auto list = v::notificationsAt(v::arguments(value), 0);
      result.set_value(list ? identifiers(*list) : std::vector<std::string>{"?"});
    });
    return result.get_future().get();
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  bool ended() const { return ended_; }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("main-app");
  std::shared_ptr<platform::xpc::Connection> connection_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::atomic<bool> ended_ = false;
};

class BellwickServiceTest : public BellwickTest {
 protected:
  void listen(std::optional<std::string> approvedExecutable) {
    // Only a peer running approvedExecutable is accepted; tests pass their own executable to be
    // served or another path to be refused.
    delegate_ = std::make_shared<ServiceDelegate>(
        quillet::PeerApproval(std::move(approvedExecutable), {}), center_, clock_);
    auto listener = platform::xpc::Listener::create("Bellwick", serviceQueue_);
    ASSERT_TRUE(listener);
    listener_ = listener.value();
    listener_->setDelegate(delegate_);
    listener_->resume();
  }

  platform::testing::TemporaryDirectory runtime_;
  // Points the runtime directory at a temporary folder so the listener's socket does not meet
  // another run's; runtime_ is declared first so its path exists when this is built.
  platform::testing::ScopedEnvironment runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::shared_ptr<platform::DispatchQueue> serviceQueue_ =
      platform::DispatchQueue::create("bellwick");
  std::shared_ptr<ServiceDelegate> delegate_;
  std::shared_ptr<platform::xpc::Listener> listener_;
};

TEST_F(BellwickServiceTest, DeliversForTheMainApplicationAndReportsTheUsersAnswers) {
  // The test process approves its own executable, so a MainApplication in this process counts as
  // the main application.
  listen(platform::xpc::Peer::ofThisProcess().executable);
  MainApplication app("Bellwick");
  Notification n = Notification::withIdentifier("vpnconnection.networkChanged");
  n.title = "Network changed";
  n.hasActionButton = true;
  app.send("deliverNotification:", {v::notification(n)});
  app.send("deliverNotification:", {v::notification(Notification::withIdentifier("other"))});
  EXPECT_THAT(app.delivered(), ElementsAre("vpnconnection.networkChanged", "other"));

  // Activation by action button and dismissal reach the peer as activation types 2 and 0, and
  // report removes both from the centre.
  ASSERT_TRUE(center_->activate("vpnconnection.networkChanged",
                                Notification::kActivationActionButtonClicked));
  ASSERT_TRUE(center_->dismiss("other"));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return app.answers().size() == 2; }));
  EXPECT_THAT(app.answers(), ElementsAre("didActivateNotification: vpnconnection.networkChanged 2",
                                         "didDismissNotification: other 0"));
  EXPECT_TRUE(center_->deliveredNotifications().empty());

  // A new connection starts with nothing delivered.
  app.send("deliverNotification:", {v::notification(n)});
  EXPECT_THAT(app.delivered(), ElementsAre("vpnconnection.networkChanged"));
  // The second connection's create clears the shared centre, so the first application's delivery
  // is gone too.
  MainApplication second("Bellwick");
  EXPECT_TRUE(second.delivered().empty());
  EXPECT_TRUE(center_->deliveredNotifications().empty());
}

TEST_F(BellwickServiceTest, AnotherExecutableIsRefused) {
  listen("/opt/elsewhere/Other.app/Contents/MacOS/Other");
  // The connection is refused, so the delivery request has no effect and the client sees its
  // connection end.
  MainApplication stranger("Bellwick");
  stranger.send("deliverNotification:", {v::notification(Notification::withIdentifier("x"))});
  EXPECT_TRUE(platform::testing::waitUntil([&] { return stranger.ended(); }));
  EXPECT_TRUE(center_->deliveredNotifications().empty());
}

}  // namespace
}  // namespace bellwick
