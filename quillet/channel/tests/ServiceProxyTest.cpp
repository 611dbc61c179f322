/*
 * Drives ServiceProxy against a FakeServiceServer listening on the service socket path inside a
 * temporary root. The tests check the HlmMsg request each operation sends, how replies and missing
 * fields become completion values and errors, content notifications, and reconnection. Before each
 * test the fixture creates the proxy, accepts its connection and answers its first request, a
 * ping. Each operation is wrapped as a Call whose completion describe reduces to a "values|error"
 * string, and run performs one request and reply and waits for that string. A VirtualClock lets
 * reconnection tests advance time by kReconnectDelay instead of sleeping, and AgentLogRecorder
 * lets tests check log lines by text.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/channel/ServiceProxy.h"
#include "quillet/channel/testing/AgentLogRecorder.h"
#include "quillet/channel/tests/FakeServiceServer.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::FakeServiceServer;

// Upper bound for waiting on completions, timers and log lines; when it passes, run returns "no
// completion" rather than blocking the test.
constexpr auto kLimit = std::chrono::seconds(20);

// One line for a completion's values and error: "v1,v2|none" or "v1|9013:text".
std::string describe(const std::vector<std::string>& values, const platform::OptionalError& error) {
  std::string text;
  // A comma goes before each value except while text is still empty, so a lone empty value, such
  // as an empty log, prints as "|none".
  for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
  text += "|";
  if (!error) return text + "none";
  EXPECT_EQ(error->domain, "com.korvel.osx.halcyra.error");
  return text + std::to_string(error->code) + ":" + error->description;
}

std::string flag(bool value) { return value ? "true" : "false"; }
// Absent values print as "-", which tells them apart from present but empty strings, which print
// as nothing.
std::string optional(const std::optional<std::string>& value) { return value.value_or("-"); }

// Calls one operation of the proxy; `done` receives the completion's description.
using Call = std::function<void(ServiceProxy& proxy, std::function<void(std::string)> done)>;

// Adapts an operation whose only result is a CommandCompletion; with no values, its outcome on
// success is "|none".
Call command(std::function<void(ServiceProxy&, ServiceProxyProtocol::CommandCompletion)> call) {
  return [call](ServiceProxy& proxy, std::function<void(std::string)> done) {
    call(proxy, [done](const platform::OptionalError& error) { done(describe({}, error)); });
  };
}

const Call kBetaChannel = [](ServiceProxy& proxy, auto done) {
  // Query Calls list their typed results as strings in completion order; booleans go through flag
  // and optional strings through optional.
  proxy.betaChannelWithCompletionHandler([done](bool beta, const platform::OptionalError& error) {
    done(describe({flag(beta)}, error));
  });
};
const Call kKillSwitch = [](ServiceProxy& proxy, auto done) {
  proxy.killSwitchWithCompletionHandler(
      [done](bool enabled, bool active, bool allowLocal, const platform::OptionalError& error) {
        done(describe({flag(enabled), flag(active), flag(allowLocal)}, error));
      });
};
const Call kProfile = [](ServiceProxy& proxy, auto done) {
  proxy.profileWithUserDefinedName(
      "Quellmoor", [done](const auto& vpnName, const auto& remoteAddress, const auto& error) {
        done(describe({optional(vpnName), optional(remoteAddress)}, error));
      });
};
const Call kVpnName = [](ServiceProxy& proxy, auto done) {
  proxy.vpnNameWithCompletionHandler([done](const auto& vpnName, const auto& error) {
    done(describe({optional(vpnName)}, error));
  });
};
const Call kKoAccount = [](ServiceProxy& proxy, auto done) {
  proxy.koAccountTicketsWithCompletionHandler(
      [done](const auto& tickets, const auto& account, const auto& error) {
        done(describe({optional(tickets), optional(account)}, error));
      });
};
// Builds a Call for the log operation with the given parameters, so tests can vary them.
Call logCall(std::vector<std::string> parameters) {
  return [parameters](ServiceProxy& proxy, auto done) {
    proxy.log(parameters, [done](const auto& log, const auto& error) {
      done(describe({optional(log)}, error));
    });
  };
}

class ServiceProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters: the server has to accept the proxy's connection before the ping can be read
    // and answered, and the ping-succeeded line is awaited so connected() is checked only after
    // the proxy has handled the reply.
    proxy_ = ServiceProxy::create(handler_, clock_);
    ASSERT_TRUE(server_.accept());
    const auto ping = server_.receive();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->opcode(), HLM_REQ_PING);
    server_.reply(*ping);
    ASSERT_TRUE(log_.waitFor("info Service ping succeeded"));
    EXPECT_TRUE(log_.contains("info Pinging service"));
    EXPECT_TRUE(proxy_->connected());
  }

  // Starts `call`, gives the daemon's request to `answer` and returns the outcome.
  std::string run(const Call& call, const std::function<void(const HlmMsg& request)>& answer) {
    std::promise<std::string> outcome;
    // The completion may run on another thread; the promise carries its text back to this one.
    call(*proxy_, [&](std::string text) { outcome.set_value(std::move(text)); });
    const auto request = server_.receive();
    EXPECT_TRUE(request);
    // Without a request, answer is skipped and the wait below runs out after kLimit.
    if (request) answer(*request);
    auto future = outcome.get_future();
    if (future.wait_for(kLimit) != std::future_status::ready) return "no completion";
    return future.get();
  }

  // Waits until the reconnection timer is pending on the virtual clock.
  bool waitForReconnectTimer() {
    // The proxy arms its reconnection timer on the virtual clock, so a pending entry there means a
    // reconnect is scheduled.
    return platform::testing::waitUntil([&] { return clock_->pendingCount() != 0; }, kLimit);
  }

  // Records the first notification in received; a std::promise can be set only once, so a second
  // notification in one test would throw.
  class Handler final : public ServiceProxyNotificationProtocol {
   public:
    void georestrictedContentTrigger(const std::optional<std::string>& parameters) override {
      received.set_value("georestricted " + optional(parameters));
    }
    void sensitiveContentTrigger(const std::optional<std::string>& parameters) override {
      received.set_value("sensitive " + optional(parameters));
    }
    std::promise<std::string> received;
  };

  testing::AgentLogRecorder log_;
  platform::testing::TemporaryRoot root_;
  // Declared after root_ because members are built in declaration order and the socket path is
  // resolved inside the temporary root.
  FakeServiceServer server_{root_.resolve(ServiceSocket::kSocketPath)};
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
  // Created in SetUp, after server_ is listening.
  std::shared_ptr<ServiceProxy> proxy_;
};

TEST_F(ServiceProxyTest, EveryOperationSendsItsRequestAndReadsItsReply) {
  // Each case names the opcode the request must carry, optional extra checks on the request, an
  // optional filler for the reply and the expected outcome string.
  struct Case {
    const char* name;
    Call call;
    HlmMsgOpcode opcode;
    std::function<void(const HlmMsg&)> checkRequest;
    std::function<void(HlmMsg&)> fillReply;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"beta channel query", kBetaChannel, HLM_REQ_UPDATE_CONFIG,
       [](const HlmMsg& r) { EXPECT_FALSE(r.has_updateconfig_request()); },
       [](HlmMsg& r) {
         // A reply naming the beta channel becomes the value "true".
         r.mutable_updateconfig_response()->mutable_config()->set_update_channel(
             HLM_UPDATE_CHANNEL_BETA);
       },
       "true|none"},
      {"beta channel on", command([](auto& p, auto c) { p.setBetaChannel(true, c); }),
       HLM_REQ_UPDATE_CONFIG,
       [](const HlmMsg& r) {
         // The beta query and the beta set share an opcode and differ only by the request part;
         // setting sends only the channel and leaves the auto-update field unset.
         const HlmUpdateConfig& config = r.updateconfig_request().config();
         EXPECT_EQ(config.update_channel(), HLM_UPDATE_CHANNEL_BETA);
         EXPECT_FALSE(config.has_auto_program_update_enabled());
       },
       nullptr, "|none"},
      {"beta channel off", command([](auto& p, auto c) { p.setBetaChannel(false, c); }),
       HLM_REQ_UPDATE_CONFIG,
       [](const HlmMsg& r) {
         EXPECT_TRUE(r.updateconfig_request().config().has_update_channel());
         // false is sent as an explicit release channel rather than as an absent field.
         EXPECT_EQ(r.updateconfig_request().config().update_channel(), HLM_UPDATE_CHANNEL_RELEASE);
       },
       nullptr, "|none"},
      {"kill switch query", kKillSwitch, HLM_REQ_GET_KILL_SWITCH,
       [](const HlmMsg& r) { EXPECT_FALSE(r.has_kill_switch()); },
       [](HlmMsg& r) {
         // Values reach the completion as enabled, active, allow-local: "true,false,true".
         r.mutable_kill_switch()->set_enabled(true);
         r.mutable_kill_switch()->set_active(false);
         r.mutable_kill_switch()->set_allow_access_to_local_networks(true);
       },
       "true,false,true|none"},
      {"kill switch set", command([](auto& p, auto c) { p.setKillSwitch(true, false, true, c); }),
       HLM_REQ_SET_KILL_SWITCH,
       [](const HlmMsg& r) {
         // A full set must carry all three fields, unlike setKillSwitchActive below, which sends
         // only active.
         ASSERT_TRUE(r.kill_switch().has_enabled() && r.kill_switch().has_active() &&
                     r.kill_switch().has_allow_access_to_local_networks());
         EXPECT_TRUE(r.kill_switch().enabled());
         EXPECT_FALSE(r.kill_switch().active());
         EXPECT_TRUE(r.kill_switch().allow_access_to_local_networks());
       },
       nullptr, "|none"},
      {"kill switch active", command([](auto& p, auto c) { p.setKillSwitchActive(true, c); }),
       HLM_REQ_SET_KILL_SWITCH,
       [](const HlmMsg& r) {
         EXPECT_TRUE(r.kill_switch().active());
         EXPECT_FALSE(r.kill_switch().has_enabled());
         EXPECT_FALSE(r.kill_switch().has_allow_access_to_local_networks());
       },
       nullptr, "|none"},
      {"anchor", command([](auto& p, auto c) { p.updateKillSwitchAnchorWithCompletionHandler(c); }),
       HLM_REQ_UPDATE_KILL_SWITCH_ANCHOR, nullptr, nullptr, "|none"},
      {"remote services",
       command([](auto& p, auto c) { p.updateKillSwitchRemoteServicesWithCompletionHandler(c); }),
       HLM_REQ_UPDATE_KILL_SWITCH_REMOTE_SERVICES, nullptr, nullptr, "|none"},
      {"remove credentials",
       command([](auto& p, auto c) { p.removeCredentialsWithVpnName("vpn7", c); }),
       HLM_REQ_REMOVE_CREDENTIALS,
       [](const HlmMsg& r) {
         EXPECT_EQ(r.credentials_request().vpn_name(), "vpn7");
         EXPECT_FALSE(r.credentials_request().has_pkcs12());
       },
       nullptr, "|none"},
      {"replace secret", command([](auto& p, auto c) { p.replaceSecret(c); }),
       HLM_REQ_REPLACE_SECRET, nullptr, nullptr, "|none"},
      {"set credentials", command([](auto& p, auto c) {
         // Built with an explicit length so the embedded zero byte stays part of the string; the
         // check below shows such bytes pass through unchanged.
         p.setCredentialsWithVpnName("vpn7", std::string("\x30\x00\x82", 3), "pass", "ab12", c);
       }),
       HLM_REQ_SET_CREDENTIALS,
       [](const HlmMsg& r) {
         EXPECT_EQ(r.credentials_request().vpn_name(), "vpn7");
         EXPECT_EQ(r.credentials_request().pkcs12(), std::string("\x30\x00\x82", 3));
         EXPECT_EQ(r.credentials_request().passphrase(), "pass");
         EXPECT_EQ(r.credentials_request().sha256(), "ab12");
       },
       nullptr, "|none"},
      {"profile query", kProfile, HLM_REQ_GET_PROFILE,
       [](const HlmMsg& r) { EXPECT_EQ(r.profile_request().user_defined_name(), "Quellmoor"); },
       [](HlmMsg& r) {
         r.mutable_profile_response()->set_vpn_name("vpn7");
         r.mutable_profile_response()->set_user_defined_name("Quellmoor");
         // The completion reports the VPN name and the remote address, not the user-defined name.
         r.mutable_profile_response()->set_remote_address("gw.example.net");
       },
       "vpn7,gw.example.net|none"},
      {"insert profile", command([](auto& p, auto c) {
         p.insertProfileWithVpnName("vpn7", "gw.example.net", "user", "secret", "Quellmoor", c);
       }),
       HLM_REQ_INSERT_PROFILE,
       [](const HlmMsg& r) {
         const HlmProfile& profile = r.profile_request();
         EXPECT_EQ(profile.vpn_name(), "vpn7");
         EXPECT_EQ(profile.remote_address(), "gw.example.net");
         EXPECT_EQ(profile.xauth_name(), "user");
         EXPECT_EQ(profile.xauth_password(), "secret");
         EXPECT_EQ(profile.user_defined_name(), "Quellmoor");
       },
       nullptr, "|none"},
      {"remove profile without a VPN name", command([](auto& p, auto c) {
         p.removeProfileWithUserDefinedName("Quellmoor", "", true, c);
       }),
       HLM_REQ_REMOVE_PROFILE,
       [](const HlmMsg& r) {
         EXPECT_EQ(r.profile_request().user_defined_name(), "Quellmoor");
         EXPECT_TRUE(r.profile_request().keep_credentials_removing_profile());
         // An empty VPN name is left out of the request rather than sent as an empty field.
         EXPECT_FALSE(r.profile_request().has_vpn_name());
       },
       nullptr, "|none"},
      {"remove profile with a VPN name", command([](auto& p, auto c) {
         p.removeProfileWithUserDefinedName("Quellmoor", "vpn7", false, c);
       }),
       HLM_REQ_REMOVE_PROFILE,
       [](const HlmMsg& r) {
         EXPECT_EQ(r.profile_request().vpn_name(), "vpn7");
         // A false keep-credentials flag is still sent as a present field.
         EXPECT_TRUE(r.profile_request().has_keep_credentials_removing_profile());
         EXPECT_FALSE(r.profile_request().keep_credentials_removing_profile());
       },
       nullptr, "|none"},
      {"VPN name query", kVpnName, HLM_REQ_GET_VPN_NAME, nullptr,
       [](HlmMsg& r) { r.set_vpn_name("vpn7"); }, "vpn7|none"},
      {"set VPN name", command([](auto& p, auto c) { p.setVpnName("vpn7", c); }),
       HLM_REQ_SET_VPN_NAME, [](const HlmMsg& r) { EXPECT_EQ(r.vpn_name(), "vpn7"); }, nullptr,
       "|none"},
      {"account query", kKoAccount, HLM_REQ_GET_KOACCOUNT, nullptr,
       [](HlmMsg& r) {
         r.mutable_koaccount_response()->mutable_account()->set_tickets("T");
         r.mutable_koaccount_response()->mutable_account()->set_account("A");
       },
       "T,A|none"},
      {"set account", command([](auto& p, auto c) { p.setKoAccountTickets("T", "A", c); }),
       HLM_REQ_SET_KOACCOUNT,
       [](const HlmMsg& r) {
         EXPECT_EQ(r.koaccount_request().account().tickets(), "T");
         EXPECT_EQ(r.koaccount_request().account().account(), "A");
       },
       nullptr, "|none"},
      {"remove account",
       command([](auto& p, auto c) { p.removeKoAccountTicketsWithCompletionHandler(c); }),
       HLM_REQ_REMOVE_KOACCOUNT, nullptr, nullptr, "|none"},
      {"log without parameters", logCall({}), HLM_REQ_GET_LOG,
       [](const HlmMsg& r) {
         EXPECT_TRUE(r.has_log_request());
         // A log request part is present even with no parameters.
         EXPECT_EQ(r.log_request().parameter_size(), 0);
       },
       [](HlmMsg& r) { r.mutable_log_response()->set_log("lines"); }, "lines|none"},
      {"log with parameters", logCall({"show", "--last", "1h"}), HLM_REQ_GET_LOG,
       [](const HlmMsg& r) {
         EXPECT_EQ(std::vector<std::string>(r.log_request().parameter().begin(),
                                            r.log_request().parameter().end()),
                   (std::vector<std::string>{"show", "--last", "1h"}));
       },
       [](HlmMsg& r) { r.mutable_log_response()->set_log(""); }, "|none"},
  };
  for (const Case& entry : cases) {
    // Labels any failure with the case's name; all cases run one after another over the connection
    // set up in SetUp.
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(run(entry.call,
                  [&](const HlmMsg& request) {
                    EXPECT_EQ(request.opcode(), entry.opcode);
                    if (entry.checkRequest) entry.checkRequest(request);
                    // A null fillReply sends the reply with no fields added by the case.
                    server_.reply(request, entry.fillReply);
                  }),
              entry.outcome);
  }
}

TEST_F(ServiceProxyTest, RepliesWithoutTheirDataAreReportedAsFailures) {
  // Each case gets a reply missing some data; the outcome shows the defaults the completion then
  // receives (false or "-") and the error code, and logLine, when set, must appear in the log.
  struct Case {
    const char* name;
    Call call;
    std::function<void(HlmMsg&)> fillReply;
    std::string outcome;
    const char* logLine;
  };
  // Most failures carry an empty description; the log operation's failures and a daemon error
  // string fill it in, as the outcomes show.
  const std::vector<Case> cases = {
      {"beta channel without response", kBetaChannel, nullptr,
       "false|9013:", "log Update configuration response doens't contain data"},
      {"beta channel without config", kBetaChannel,
       [](HlmMsg& r) { r.mutable_updateconfig_response(); },
       "false|9013:", "log Update configuration rresponse doens't contain config"},
      {"beta channel without a channel", kBetaChannel,
       [](HlmMsg& r) { r.mutable_updateconfig_response()->mutable_config(); }, "false|none",
       nullptr},
      {"kill switch missing a field", kKillSwitch,
       [](HlmMsg& r) {
         // allow_access_to_local_networks is missing, so all three values come back false with an
         // error, even though two were sent.
         r.mutable_kill_switch()->set_enabled(true);
         r.mutable_kill_switch()->set_active(true);
       },
       "false,false,false|9013:", "log Kill Switch response doens't contain data"},
      {"profile without response", kProfile, nullptr,
       "-,-|9014:", "log Profile response doens't contain data"},
      {"profile without its names", kProfile,
       [](HlmMsg& r) { r.mutable_profile_response()->set_vpn_name("vpn7"); },
       "-,-|9014:", "log Profile response doens't contain vpn name or user defined name"},
      {"profile without an address", kProfile,
       [](HlmMsg& r) {
         // Only the remote address is missing, which is not an error; it is reported as an empty
         // string, not "-".
         r.mutable_profile_response()->set_vpn_name("vpn7");
         r.mutable_profile_response()->set_user_defined_name("Quellmoor");
       },
       "vpn7,|none", nullptr},
      {"no VPN name stored", kVpnName, nullptr, "-|none", nullptr},
      {"account without response", kKoAccount, nullptr,
       "-,-|9013:", "log KoAccount response doens't contain data"},
      {"account without record", kKoAccount, [](HlmMsg& r) { r.mutable_koaccount_response(); },
       "-,-|9013:", "log KoAccount response doens't contain koacount"},
      {"nothing stored", kKoAccount,
       [](HlmMsg& r) { r.mutable_koaccount_response()->mutable_account()->set_account("A"); },
       "-,-|none", nullptr},
      {"empty tickets", kKoAccount,
       [](HlmMsg& r) {
         // Tickets that are present but empty are an error, while absent tickets, in the case
         // above, count as nothing stored and give no error.
         r.mutable_koaccount_response()->mutable_account()->set_account("A");
         r.mutable_koaccount_response()->mutable_account()->set_tickets("");
       },
       "-,-|9013:", "log KoAccount tickets is empty"},
      {"log without response", logCall({"show"}), nullptr, "-|9013:No log response obtained",
       "log No log response obtained"},
      {"log without data", logCall({"show"}), [](HlmMsg& r) { r.mutable_log_response(); },
       "-|9013:Log response contains no data", "log Log response contains no data"},
      {"daemon error", kKillSwitch, [](HlmMsg& r) { r.set_error("Unknown request opcode"); },
       "false,false,false|9013:Unknown request opcode",
       "log Failed to receive Kill Switch state from service: Unknown request opcode"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(
        run(entry.call, [&](const HlmMsg& request) { server_.reply(request, entry.fillReply); }),
        entry.outcome);
    // Cases where the missing data is not an error leave logLine null and skip the log check.
    if (entry.logLine) {
      EXPECT_TRUE(log_.contains(entry.logLine));
    }
  }
}

TEST_F(ServiceProxyTest, AnEmptyVpnNameIsRefusedWithoutARequest) {
  std::promise<platform::OptionalError> done;
  proxy_->setVpnName("", [&](const platform::OptionalError& error) { done.set_value(error); });
  // The completion gets no error although nothing is sent; the refusal shows only in the log, and
  // the short receive below confirms no request reached the server.
  EXPECT_EQ(done.get_future().get(), std::nullopt);
  EXPECT_TRUE(log_.contains("log Empty Vpn name cannot be set to service"));
  EXPECT_EQ(server_.receive(100ms), std::nullopt);
}

TEST_F(ServiceProxyTest, ACommandWithoutCompletionIsStillSentAndItsFailureLogged) {
  // With no completion the command still goes out, and its failure can only be seen in the log.
  proxy_->replaceSecret(nullptr);
  const auto request = server_.receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->opcode(), HLM_REQ_REPLACE_SECRET);
  server_.reply(*request, [](HlmMsg& r) { r.set_error("Failed to replace secret (delete)"); });
  // waitFor rather than contains, because the line is written once the proxy has read the reply,
  // which may be after server_.reply returns.
  EXPECT_TRUE(log_.waitFor(
      "log Failed to replace secret using service: Failed to replace secret (delete)"));
}

TEST_F(ServiceProxyTest, ContentNotificationsReachTheHandler) {
  HlmMsg notification;
  // Notifications are ordinary HlmMsg values marked by their type; the opcode picks the handler
  // method.
  notification.set_type(HLM_MSG_NOTIFICATION);
  notification.set_opcode(HLM_REQ_GET_VPN_NAME);  // not a content notification: ignored
  server_.send(notification);
  // The same message is reused for a content trigger; since received can be set only once and ends
  // up holding the georestricted text, the earlier message called no handler method.
  notification.set_opcode(HLM_NOTIFY_GEORESTRICTED_CONTENT_TRIGGER);
  notification.set_kv_notification_url_params("country=xx");
  server_.send(notification);
  auto received = handler_->received.get_future();
  ASSERT_EQ(received.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(received.get(), "georestricted country=xx");
}

TEST_F(ServiceProxyTest, ALostConnectionIsReopenedFiveSecondsLater) {
  // Closing with the agent's request unread resets the connection.
  std::promise<std::string> outcome;
  kVpnName(*proxy_, [&](std::string text) { outcome.set_value(std::move(text)); });
  // Waits until the request has reached the server, so the close finds it unread.
  ASSERT_TRUE(server_.waitForIncoming());
  server_.closeConnection();
  // The pending completion receives the socket error's text after the code 9013.
  EXPECT_EQ(outcome.get_future().get(),
            "-|9013:Error Domain=NSPOSIXErrorDomain Code=104 \"Connection reset by peer\"");
  ASSERT_TRUE(waitForReconnectTimer());
  EXPECT_TRUE(log_.contains(
      "log Service connection has been lost [Error Domain=NSPOSIXErrorDomain Code=104 "
      "\"Connection reset by peer\"]"));
  EXPECT_FALSE(proxy_->connected());

  // One millisecond short of kReconnectDelay nothing connects; the last millisecond lets the timer
  // fire and the proxy reconnect.
  clock_->advance(ServiceProxy::kReconnectDelay - 1ms);
  EXPECT_FALSE(server_.accept(50ms));
  clock_->advance(1ms);
  ASSERT_TRUE(server_.accept());
  // Requests work again on the reopened connection; a reply without a VPN name reads as "-|none".
  EXPECT_EQ(run(kVpnName, [&](const HlmMsg& r) { server_.reply(r); }), "-|none");
  EXPECT_TRUE(proxy_->connected());
}

TEST_F(ServiceProxyTest, DisconnectStopsTheConnectionWithoutReconnecting) {
  // disconnect closes the socket and arms no timer, unlike a lost connection.
  proxy_->disconnect();
  EXPECT_TRUE(server_.waitForClose());
  EXPECT_FALSE(proxy_->connected());
  EXPECT_EQ(clock_->pendingCount(), 0u);

  // The next request opens a connection of its own.
  std::promise<std::string> outcome;
  kVpnName(*proxy_, [&](std::string text) { outcome.set_value(std::move(text)); });
  // The request itself makes the proxy open a new connection, and the first message read on it is
  // that request.
  ASSERT_TRUE(server_.accept());
  const auto request = server_.receive();
  ASSERT_TRUE(request);
  server_.reply(*request, [](HlmMsg& r) { r.set_vpn_name("vpn7"); });
  EXPECT_EQ(outcome.get_future().get(), "vpn7|none");
}

TEST(ServiceProxyWithoutDaemonTest, RetriesEveryFiveSecondsAndFailsRequestsAtOnce) {
  // No server listens at the socket path in this test, so every connection attempt fails.
  testing::AgentLogRecorder log;
  platform::testing::TemporaryRoot root;
  auto clock = std::make_shared<platform::VirtualClock>();
  const std::string connectFailed =
      "log Service worker: " + root.resolve(ServiceSocket::kSocketPath) +
      " connect() failed. No such file or directory [2]";
  const std::string noSuchFile =
      "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"";
  auto waitForTimer = [&] {
    platform::testing::waitUntil([&] { return clock->pendingCount() != 0; }, kLimit);
    // Exactly one pending entry is required, so failed attempts must not stack timers.
    return clock->pendingCount() == 1;
  };

  auto proxy = ServiceProxy::create(std::weak_ptr<ServiceProxyNotificationProtocol>(), clock);
  // The first attempt is the ping made at creation, which fails because nothing is listening.
  ASSERT_TRUE(log.waitFor("log Service ping failed: " + noSuchFile));
  // attempt numbers the connection attempts, the one made at creation being the first; each
  // advance by kReconnectDelay fires the timer for one more.
  for (std::size_t attempt = 2; attempt <= 4; ++attempt) {
    ASSERT_TRUE(waitForTimer());
    clock->advance(ServiceProxy::kReconnectDelay);
    ASSERT_TRUE(log.waitFor(connectFailed, attempt));
  }

  ASSERT_TRUE(waitForTimer());
  std::promise<std::string> outcome;
  // Without advancing the clock, the request fails at once with the connect error instead of
  // waiting for the next retry.
  kVpnName(*proxy, [&](std::string text) { outcome.set_value(std::move(text)); });
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(future.get(), "-|9013:" + noSuchFile);
  EXPECT_TRUE(log.contains("log Failed to receive VPN name from service: " + noSuchFile));
}

}  // namespace
}  // namespace quillet
