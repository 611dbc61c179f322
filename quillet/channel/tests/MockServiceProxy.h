/*
 * gmock double of ServiceProxyProtocol for tests that script the daemon: each listed operation is
 * a MOCK_METHOD override, so a test states with EXPECT_CALL which call it awaits and what the
 * completion receives. Completions are taken by value, so an action can answer at once by calling
 * them, or keep them with SaveArg and call them later to check state before the daemon's answer.
 * Wrapped in StrictMock, as the kill switch tests do, any call without an expectation fails the
 * test.
 */
#pragma once

#include <gmock/gmock.h>

#include "quillet/channel/ServiceProxyProtocol.h"

namespace quillet::testing {

// The daemon's operations, scripted by the test: completions are captured and called
// when the test decides.
class MockServiceProxy : public ServiceProxyProtocol {
 public:
  MOCK_METHOD(void, betaChannelWithCompletionHandler, (BetaChannelCompletion), (override));
  MOCK_METHOD(void, setBetaChannel, (bool, CommandCompletion), (override));
  MOCK_METHOD(void, killSwitchWithCompletionHandler, (KillSwitchCompletion), (override));
  // Arguments are enabled, active and allow-local in that order; the completion is argument 3, the
  // index SaveArg uses.
  MOCK_METHOD(void, setKillSwitch, (bool, bool, bool, CommandCompletion), (override));
  // The completion is argument 1.
  MOCK_METHOD(void, setKillSwitchActive, (bool, CommandCompletion), (override));
  MOCK_METHOD(void, updateKillSwitchAnchorWithCompletionHandler, (CommandCompletion), (override));
  MOCK_METHOD(void, updateKillSwitchRemoteServicesWithCompletionHandler, (CommandCompletion),
              (override));
  MOCK_METHOD(void, removeCredentialsWithVpnName, (const std::string&, CommandCompletion),
              (override));
  MOCK_METHOD(void, replaceSecret, (CommandCompletion), (override));
  MOCK_METHOD(void, setCredentialsWithVpnName,
              (const std::string&, const std::string&, const std::string&, const std::string&,
               CommandCompletion),
              (override));
  MOCK_METHOD(void, profileWithUserDefinedName, (const std::string&, ProfileCompletion),
              (override));
  MOCK_METHOD(void, insertProfileWithVpnName,
              (const std::string&, const std::string&, const std::string&, const std::string&,
               const std::string&, CommandCompletion),
              (override));
  MOCK_METHOD(void, removeProfileWithUserDefinedName,
              (const std::string&, const std::string&, bool, CommandCompletion), (override));
  MOCK_METHOD(void, vpnNameWithCompletionHandler, (VpnNameCompletion), (override));
  MOCK_METHOD(void, setVpnName, (const std::string&, CommandCompletion), (override));
  MOCK_METHOD(void, koAccountTicketsWithCompletionHandler, (KoAccountCompletion), (override));
  MOCK_METHOD(void, setKoAccountTickets,
              (const std::string&, const std::string&, CommandCompletion), (override));
  MOCK_METHOD(void, removeKoAccountTicketsWithCompletionHandler, (CommandCompletion), (override));
  // Takes the log parameters and a LogCompletion that receives the returned log.
  MOCK_METHOD(void, log, (const std::vector<std::string>&, LogCompletion), (override));
};

}  // namespace quillet::testing
