/*
 * Checks that fakes record each call under a name with its arguments reduced to plain property
 * values, in call order, and that completions are not recorded. It also checks that the listener
 * fake records each notify even with no main application connected, and only delivers to a
 * connected proxy through its queue. A last case checks that sign-in tickets are recorded by kind
 * and the account by email.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"
#include "platform/runtime/DispatchQueue.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/FakeAccountSignInService.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeXpcListener.h"

using platform::DispatchQueue;
using platform::PropertyValue;
using quillet::ConnectionMode;
using quillet::HelperAppNotification;
using quillet::HLCLocation;
using quillet::HLCLocationReference;
using quillet::testing::FakeAccountSignInService;
using quillet::testing::FakeHelperAppNotification;
using quillet::testing::FakeVpnSessionManager;
using quillet::testing::FakeXpcListener;
using quillet::testing::RecordedCall;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;

namespace {

TEST(CallRecorderTest, CallsAreRecordedInOrderWithTheirArgumentsAsPlainValues) {
  FakeVpnSessionManager sessionManager;
  // A reference without its second field records as a dictionary holding only "fqdn", and the
  // connection mode records as its name.
  sessionManager.connect(131, HLCLocationReference{"de-ber.example.net", std::nullopt},
                         ConnectionMode::gateway, {});
  // The two connectWithReason overloads record under different names, so counts can tell them
  // apart.
  sessionManager.connectWithReason(3, "US", std::optional<std::string>("NY"), {});
  sessionManager.connectWithReason(2, {});
  // A created location records its key, fqdn and a type of 0.
  sessionManager.changeLocationWithReason(130, HLCLocation::create("fr-par.example.net", "fr-par"),
                                          {});
  // An empty optional records as an empty PropertyValue, while true records as a boolean.
  sessionManager.vpnStateChanged(std::nullopt);
  sessionManager.vpnStateChanged(true);

  const std::vector<RecordedCall> expected = {
      {"connect", Array{131, Dictionary{{"fqdn", "de-ber.example.net"}}, "gateway"}},
      {"connectWithReason:countryId:stateId:completion:", Array{3, "US", "NY"}},
      {"connectWithReason:completion:", Array{2}},
      {"changeLocationWithReason",
       Array{130, Dictionary{{"key", "fr-par"}, {"fqdn", "fr-par.example.net"}, {"type", 0}}}},
      {"vpnStateChanged", Array{PropertyValue()}},
      {"vpnStateChanged", Array{true}},
  };
  EXPECT_EQ(sessionManager.recorder.calls(), expected);
  // Filtering by name keeps the original order of the matching calls.
  EXPECT_EQ(sessionManager.recorder.calls("vpnStateChanged"),
            (std::vector<RecordedCall>{expected[4], expected[5]}));
  EXPECT_EQ(sessionManager.recorder.count("connectWithReason:completion:"), 1u);

  // Clearing calls leaves no names behind.
  sessionManager.recorder.clearCalls();
  EXPECT_TRUE(sessionManager.recorder.names().empty());
}

TEST(CallRecorderTest, TheListenerHandsDeliveriesToTheConnectedMainApplicationOnItsQueue) {
  // A driven queue runs nothing until drained; drain returns how many blocks it ran.
  const auto queue = DispatchQueue::createDriven("test.notifications");
  FakeXpcListener listener(queue);
  const auto deliverSetting = [](HelperAppNotification& proxy) {
    proxy.userSettingChanged(Dictionary{{"AutoConnect", true}});
  };

  // No main application connected: the delivery is recorded and dropped.
  listener.notify(deliverSetting);
  // Nothing was queued because no proxy was connected.
  EXPECT_EQ(queue->drain(), 0u);

  const auto mainApp = std::make_shared<FakeHelperAppNotification>();
  listener.connectedProxy = mainApp;
  listener.notifyWithPid(4242, deliverSetting);
  // Delivery waits for the queue, so the proxy has recorded nothing yet.
  EXPECT_EQ(mainApp->recorder.count("userSettingChanged"), 0u);
  EXPECT_EQ(queue->drain(), 1u);

  EXPECT_EQ(mainApp->recorder.calls(),
            (std::vector<RecordedCall>{
                {"userSettingChanged", Array{Dictionary{{"AutoConnect", true}}}}}));
  // Both notifies are recorded on the listener; only the pid version carries an argument.
  EXPECT_EQ(listener.recorder.calls(),
            (std::vector<RecordedCall>{{"notify:", {}}, {"notifyWithPid", Array{4242}}}));
}

TEST(CallRecorderTest, SignInTicketsAreRecordedByKindNeverByTheirSecret) {
  FakeAccountSignInService signIn;
  const platform::accountcore::KoAccount account("user-1", true, "user", "user@example.com", true,
                                                 std::nullopt, 1,
                                                 platform::accountcore::AccountBrand{});
  // The ticket's second string must not appear in the recording; only "login" and the account's
  // email do.
  signIn.saveAccountLoginTickets({platform::accountcore::KoTicket("login", "s3cr3t-ticket")},
                                 account, {});
  EXPECT_EQ(signIn.recorder.calls(),
            (std::vector<RecordedCall>{
                {"saveAccountLoginTickets", Array{Array{"login"}, "user@example.com"}}}));
}

}  // namespace
