/*
 * Tests VpnManagerProfile's connect flow with fakes for the network connection, daemon channel,
 * controller and delegate, a virtual clock that drives the main queue, and a temporary root with a
 * home directory. The fixture stores a shared secret whose access list names only another program,
 * so the manager's first read is refused and must be renewed through the daemon. Each test builds
 * the manager with make(), calls connectWithFqdn or a query, and inspects the daemon's opcodes,
 * controller requests, the cached credentials entry, log messages and the delegate's status
 * changes. Delayed steps run only when advance() moves the clock and drains the main queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "common/serviceframe/ServiceSecretItem.h"
#include "platform/crypto/Digest.h"
#include "platform/frameworks/HLControllerClient/HLCCredentialsArchive.h"
#include "platform/frameworks/KeychainProxy/KeychainProxy.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/channel/VpnManagerProfile.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeNetworkConnection.h"
#include "quillet/testing/FakeVpnManagerDelegate.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::OptionalError;
namespace store = platform::keychain;

constexpr const char* kVpnName = "vpn-test";
// The name the fake connection reports; it comes back as the user-defined name of insert and
// remove requests.
constexpr const char* kServiceName = "VyrTulnet VPN";
// The stored secret; the proof sent with an identity is the SHA-256 hex of the PKCS#12 bytes
// followed by these bytes.
constexpr const char* kSecret = "shared-secret-bytes";
// The selector under which the fake controller records credential requests, counted by
// credentialRequests().
constexpr const char* kCredentialsCall =
    "credentialsWithAuthenticationMethod:certificateFormat:locationFqdn:completion:";

// The daemon as the agent reaches it: records every request by its opcode and plays
// the daemon's part on the keychain (renewing the secret's access list, installing an
// identity only with the right proof).
class FakeDaemonChannel final : public ServiceProxyProtocol {
 public:
  // One recorded call: its opcode and the string arguments in the order each handler lists them.
  struct Request {
    int opcode;
    std::vector<std::string> arguments;
  };

  // Opcodes in call order, read under mutex_ like every access to requests_.
  std::vector<int> opcodes() const {
    std::lock_guard lock(mutex_);
    std::vector<int> result;
    for (const Request& request : requests_) result.push_back(request.opcode);
    return result;
  }
  // Searches from the newest, so repeated opcodes give the last request; an opcode never seen
  // gives opcode 0 and no arguments.
  Request last(int opcode) const {
    std::lock_guard lock(mutex_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->opcode == opcode) return *it;
    }
    return {};
  }

  // When false, replaceSecret still reports success but leaves the secret's access list as the
  // fixture wrote it.
  bool renewsAccess = true;
  // The server the profile lookup answers; empty makes the lookup fail with "No profile".
  std::optional<std::string> installedServer;
  // Passed to every insertion's completion; empty means success.
  OptionalError insertError;
  // Runs after a successful identity import and before its completion, so a test can change state
  // mid-installation.
  std::function<void()> afterIdentityInstalled;

  // Opcode 7: rewrites the secret with an access list whose single entry is the TrustedApplication
  // created without a path, then reports success.
  void replaceSecret(CommandCompletion completion) override {
    record(7, {});
    if (renewsAccess) {
      std::optional<store::TrustedApplication> caller;
      store::TrustedApplication::create(std::nullopt, caller);
      writeSecret(store::AccessList("secret", {*caller}));
    }
    completion(std::nullopt);
  }
  // Opcode 8 records the name, passphrase and proof but not the PKCS#12 bytes; a proof that
  // differs from the digest of pkcs12 + kSecret is rejected before any import.
  void setCredentialsWithVpnName(const std::string& vpnName, const std::string& pkcs12,
                                 const std::string& passphrase, const std::string& sha256,
                                 CommandCompletion completion) override {
    record(8, {vpnName, passphrase, sha256});
    if (sha256 != *platform::crypto::sha256Hex(pkcs12 + kSecret)) {
      completion(Error{"Warrend", 1, "Invalid hash"});
      return;
    }
    store::Keychain::system()->importPkcs12(pkcs12, {passphrase, "", "", std::nullopt});
    if (afterIdentityInstalled) afterIdentityInstalled();
    completion(std::nullopt);
  }
  // Opcode 10: answers kVpnName with installedServer, or an error when no server is set.
  void profileWithUserDefinedName(const std::string& name, ProfileCompletion completion) override {
    record(10, {name});
    if (installedServer) {
      completion(kVpnName, installedServer, std::nullopt);
    } else {
      completion(std::nullopt, std::nullopt, Error{"Warrend", 2, "No profile"});
    }
  }
  // Opcode 11 records all five strings and answers insertError.
  void insertProfileWithVpnName(const std::string& vpnName, const std::string& remoteAddress,
                                const std::string& xAuthName, const std::string& xAuthPassword,
                                const std::string& userDefinedName,
                                CommandCompletion completion) override {
    record(11, {vpnName, remoteAddress, xAuthName, xAuthPassword, userDefinedName});
    completion(insertError);
  }
  // Opcode 12 records keepCredentials as "keep" or "drop"; the completion may be empty, as
  // removeProfile({}) passes none.
  void removeProfileWithUserDefinedName(const std::string& name, const std::string& vpnName,
                                        bool keepCredentials,
                                        CommandCompletion completion) override {
    record(12, {name, vpnName, keepCredentials ? "keep" : "drop"});
    if (completion) completion(std::nullopt);
  }

  // Stores kSecret under the service-secret item's service and account, replacing any earlier
  // item; the ASSERT returns only from this helper, not from the test.
  static void writeSecret(std::optional<store::AccessList> access) {
    store::KeychainItem item;
    item.service = common::ServiceSecretItem::kService;
    item.account = common::ServiceSecretItem::kAccount;
    item.data = kSecret;
    item.access = std::move(access);
    ASSERT_EQ(store::Keychain::system()->addOrReplace(std::move(item)), store::status::kSuccess);
  }

  // Not used by the VPN manager.
  void betaChannelWithCompletionHandler(BetaChannelCompletion) override { unexpected(); }
  void setBetaChannel(bool, CommandCompletion) override { unexpected(); }
  void killSwitchWithCompletionHandler(KillSwitchCompletion) override { unexpected(); }
  void setKillSwitch(bool, bool, bool, CommandCompletion) override { unexpected(); }
  void setKillSwitchActive(bool, CommandCompletion) override { unexpected(); }
  void updateKillSwitchAnchorWithCompletionHandler(CommandCompletion) override { unexpected(); }
  void updateKillSwitchRemoteServicesWithCompletionHandler(CommandCompletion) override {
    unexpected();
  }
  void removeCredentialsWithVpnName(const std::string&, CommandCompletion) override {
    unexpected();
  }
  void vpnNameWithCompletionHandler(VpnNameCompletion) override { unexpected(); }
  void setVpnName(const std::string&, CommandCompletion) override { unexpected(); }
  void koAccountTicketsWithCompletionHandler(KoAccountCompletion) override { unexpected(); }
  void setKoAccountTickets(const std::string&, const std::string&, CommandCompletion) override {
    unexpected();
  }
  void removeKoAccountTicketsWithCompletionHandler(CommandCompletion) override { unexpected(); }
  void log(const std::vector<std::string>&, LogCompletion) override { unexpected(); }

 private:
  // Every handler records before calling its completion, so opcodes stay in request order even
  // when a completion starts the next request.
  void record(int opcode, std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    requests_.push_back({opcode, std::move(arguments)});
  }
  // ADD_FAILURE fails the test but lets it go on.
  static void unexpected() { ADD_FAILURE() << "unexpected daemon request"; }

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

class VpnManagerProfileTest : public ::testing::Test {
 protected:
  VpnManagerProfileTest() {
    // The daemon made the secret for the installed agent alone, not for this program.
    FakeDaemonChannel::writeSecret(store::AccessList(
        "secret", {store::TrustedApplication::fromStoredPath("/usr/sbin/racoon")}));
    // By default the connect succeeds at once and the controller answers freshCredentials_ with no
    // error.
    connection_->serviceNameValue = kServiceName;
    connection_->connectAnswer.answerWith(std::nullopt);
    controller_->persistedVpnNameValue = kVpnName;
    controller_->credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer.answerWith(
        freshCredentials_, std::nullopt);
  }

  // The status is set after create() and before setDelegate, so the delegate hears only of later
  // reports.
  std::shared_ptr<VpnManagerProfile> make(std::int32_t initialState) {
    auto manager = VpnManagerProfile::create({connection_, daemon_, controller_, main_, logger_});
    // What the search found.
    connection_->status().setValue(initialState);
    manager->setDelegate(delegate_);
    return manager;
  }
  // Validity is the wall time in seconds plus secondsValid, truncated: at 1000.5 s with
  // secondsValid 1 the record is valid until 1001.
  HLCCredentials credentials(double secondsValid, std::int32_t method = 1) const {
    HLCCredentials record;
    record.authenticationMethod = method;
    record.credentialsValidUntilTs = static_cast<std::uint64_t>(
        std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count() + secondsValid);
    record.pkcsKeystore = std::vector<std::uint8_t>(pkcs12_.begin(), pkcs12_.end());
    record.pkcsPassword = "archive-pass";
    record.password = "xauth-pass";
    return record;
  }
  // Archives the record into the user keychain entry named kCredentialsPrefix + kVpnName, the
  // entry the manager reads and cached() returns.
  static void cache(const HLCCredentials& record) {
    ASSERT_TRUE(platform::frameworks::keychain::KeychainProxy::newDefaultKeychainWithComponent(
                    VpnManagerProfile::kCredentialsComponent,
                    platform::frameworks::keychain::KeychainVariant::kUser)
                    .setData(*platform::frameworks::hlc::HLCCredentialsArchive::archive(record),
                             std::string(VpnManagerProfile::kCredentialsPrefix) + kVpnName,
                             platform::frameworks::keychain::KeychainAvailability::kWhenUnlocked,
                             platform::frameworks::keychain::KeychainReplication::kThisDeviceOnly));
  }
  // Writing nothing clears the entry so the next connect must ask the controller; the result is
  // not checked.
  static void uncache() {
    platform::frameworks::keychain::KeychainProxy::newDefaultKeychainWithComponent(
        VpnManagerProfile::kCredentialsComponent,
        platform::frameworks::keychain::KeychainVariant::kUser)
        .setData(std::nullopt, std::string(VpnManagerProfile::kCredentialsPrefix) + kVpnName,
                 platform::frameworks::keychain::KeychainAvailability::kWhenUnlocked,
                 platform::frameworks::keychain::KeychainReplication::kThisDeviceOnly);
  }
  // Null when the entry is absent.
  std::shared_ptr<const HLCCredentials> cached() const {
    const auto bytes =
        platform::frameworks::keychain::KeychainProxy::newDefaultKeychainWithComponent(
            VpnManagerProfile::kCredentialsComponent,
            platform::frameworks::keychain::KeychainVariant::kUser)
            .getData(std::string(VpnManagerProfile::kCredentialsPrefix) + kVpnName);
    return bytes ? platform::frameworks::hlc::HLCCredentialsArchive::unarchive(*bytes) : nullptr;
  }
  // Imports the same identity the credentials carry, as if an earlier connect had installed it.
  void installIdentity() const {
    ASSERT_EQ(
        store::Keychain::system()->importPkcs12(pkcs12_, {"archive-pass", "", "", std::nullopt}),
        store::status::kSuccess);
  }
  std::size_t credentialRequests() const { return controller_->recorder.count(kCredentialsCall); }
  // The system replaces the service after an insertion: gone, then new and idle.
  void systemReplacesService() {
    connection_->status().setValue(NetworkConnection::kStatusInvalid);
    connection_->status().setValue(NetworkConnection::kStatusDisconnected);
  }
  // Timers due by the new time run only once the queue is drained.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }
  // Each pair is the call's (new status, old status), in call order.
  std::vector<std::pair<std::int64_t, std::int64_t>> changes() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    for (const auto& call : delegate_->recorder.calls("vpnManagerStatusChanged")) {
      result.emplace_back(*call.arguments[0].asInteger(), *call.arguments[1].asInteger());
    }
    return result;
  }
  // Matches whole messages only.
  bool logged(const std::string& line) const {
    const auto messages = logger_->messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  // Test identity named kVpnName, protected by "archive-pass", the password credentials() puts in
  // pkcsPassword.
  const std::string pkcs12_ =
      store::testing::TestIdentity::pkcs12("client.example.net", kVpnName, "archive-pass");
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  // Work on this queue runs only when advance() drains it.
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<testing::FakeNetworkConnection> connection_ =
      std::make_shared<testing::FakeNetworkConnection>();
  std::shared_ptr<FakeDaemonChannel> daemon_ = std::make_shared<FakeDaemonChannel>();
  std::shared_ptr<testing::FakeHLCManagerv4> controller_ =
      std::make_shared<testing::FakeHLCManagerv4>();
  std::shared_ptr<testing::FakeVpnManagerDelegate> delegate_ =
      std::make_shared<testing::FakeVpnManagerDelegate>();
  // Members initialize before the constructor body, and credentials() reads clock_ and pkcs12_, so
  // these must stay declared above this one; the record is valid an hour from the clock's start.
  std::shared_ptr<const HLCCredentials> freshCredentials_ =
      std::make_shared<const HLCCredentials>(credentials(3600));
};

TEST_F(VpnManagerProfileTest, ServiceStatesMapToManagerStatuses) {
  const std::vector<std::pair<std::int32_t, std::optional<std::int64_t>>> table = {
      {-2, std::nullopt}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, std::nullopt}};
  for (const auto& [state, status] : table) {
    EXPECT_EQ(VpnManagerProfile::statusOfServiceState(state), status) << state;
  }
  // Creation searches for network services once and starts at status 1.
  const auto manager = make(NetworkConnection::kStatusInvalid);
  EXPECT_EQ(connection_->recorder.count("searchNetworkServices"), 1u);
  EXPECT_EQ(manager->status(), 1);
  // A report that maps to the stored value, or to none, reaches nobody.
  connection_->status().setValue(7);
  connection_->status().setValue(NetworkConnection::kStatusInvalid);
  connection_->status().setValue(NetworkConnection::kStatusConnecting);
  // Only connecting changes the stored 1, giving the single pair {3, 1}.
  EXPECT_EQ(changes(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 1}}));
  EXPECT_TRUE(
      logged("Network connection state changed, stored value: 1, oldValue: 1, newValue: 3"));
}

TEST_F(VpnManagerProfileTest, FirstConnectProvisionsIdentityAndProfileThenStarts) {
  const auto manager = make(NetworkConnection::kStatusInvalid);
  std::vector<OptionalError> completions;
  manager->connectWithFqdn("nl.example.net",
                           [&](const OptionalError& error) { completions.push_back(error); });

  // The refused secret read is renewed once by the daemon, then the proof is made.
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{7, 8, 11}));
  // The proof is the same digest the fake checks, so the identity is imported.
  EXPECT_EQ(daemon_->last(8).arguments,
            (std::vector<std::string>{kVpnName, "archive-pass",
                                      *platform::crypto::sha256Hex(pkcs12_ + kSecret)}));
  EXPECT_EQ(
      daemon_->last(11).arguments,
      (std::vector<std::string>{kVpnName, "nl.example.net", kVpnName, "xauth-pass", kServiceName}));
  const auto request = controller_->recorder.calls(kCredentialsCall);
  ASSERT_EQ(request.size(), 1u);
  // Authentication method 1 and certificate format 1 are requested.
  EXPECT_EQ(request[0].arguments[0].asInteger(), 1);
  EXPECT_EQ(request[0].arguments[1].asInteger(), 1);
  // The fresh credentials are cached under the VPN name.
  ASSERT_NE(cached(), nullptr);
  EXPECT_EQ(*cached(), *freshCredentials_);
  EXPECT_TRUE(logged("Profile installation succeeded"));
  // The caller waits: the connect starts only after the system replaces the service.
  EXPECT_TRUE(completions.empty());

  systemReplacesService();
  EXPECT_TRUE(logged("Profile installation processed by system configuration"));
  // At 499 ms nothing starts; at 500 ms after the replacement exactly one connect does, and the
  // caller gets no error.
  advance(499ms);
  EXPECT_EQ(connection_->recorder.count("connect"), 0u);
  advance(1ms);
  EXPECT_EQ(connection_->recorder.count("connect"), 1u);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0]);

  connection_->status().setValue(NetworkConnection::kStatusConnecting);
  connection_->status().setValue(NetworkConnection::kStatusConnected);
  // {2, 1} comes from the replacement's disconnected report, since invalid maps to the stored 1;
  // connecting and connected give 3 and 4.
  EXPECT_EQ(changes(),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}, {3, 2}, {4, 3}}));
}

TEST_F(VpnManagerProfileTest, ReconnectWithCachedCredentialsOnlyLooksUpAndStarts) {
  cache(credentials(3600));
  installIdentity();
  daemon_->installedServer = "nl.example.net";
  const auto manager = make(NetworkConnection::kStatusDisconnected);
  OptionalError result = Error{"unset", 0};
  manager->connectWithFqdn("nl.example.net", [&](const OptionalError& error) { result = error; });
  // Valid cached credentials, an installed identity and the same server leave only the lookup
  // (10): no controller request and an immediate connect.
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{10}));
  EXPECT_EQ(credentialRequests(), 0u);
  EXPECT_EQ(connection_->recorder.count("connect"), 1u);
  EXPECT_FALSE(result);
}

TEST_F(VpnManagerProfileTest, CachedCredentialsServeOnlyWhileValidAndOfTheRightKind) {
  daemon_->installedServer = "nl.example.net";
  installIdentity();
  struct Case {
    const char* name;
    HLCCredentials record;
    bool used;
  };
  auto emptyKeystore = credentials(3600);
  emptyKeystore.pkcsKeystore = std::vector<std::uint8_t>{};
  // The wall clock stands half a second into a second, so "valid until" is compared
  // with the fraction.
  clock_->advance(500ms);
  // After advancing 500 ms, credentials(1) is valid until the next whole second, later than now,
  // while credentials(0) is valid until the current whole second, already past.
  const std::vector<Case> cases = {{"valid for one more second", credentials(1), true},
                                   {"expired at this second", credentials(0), false},
                                   {"another method", credentials(3600, 2), false},
                                   {"empty key store", emptyKeystore, false}};
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    cache(entry.record);
    controller_->recorder.clearCalls();
    // A new manager per case reads the cache entry this case just wrote.
    const auto manager = make(NetworkConnection::kStatusDisconnected);
    manager->connectWithFqdn("nl.example.net", {});
    // A rejected entry triggers exactly one controller request.
    EXPECT_EQ(credentialRequests(), entry.used ? 0u : 1u);
    // Fresh credentials overwrite the entry.
    EXPECT_EQ(*cached(), entry.used ? entry.record : *freshCredentials_);
  }
}

TEST_F(VpnManagerProfileTest, FreshCredentialsReinstallIdentityAndProfileEvenForTheSameServer) {
  installIdentity();
  daemon_->installedServer = "nl.example.net";
  const auto manager = make(NetworkConnection::kStatusDisconnected);
  manager->connectWithFqdn("nl.example.net", {});
  // The same server is installed, yet fresh credentials still renew the secret, install the
  // identity and insert the profile after the lookup.
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{10, 7, 8, 11}));
}

TEST_F(VpnManagerProfileTest, AnotherServersProfileIsRemovedFirstAndTheConnectStartsOver) {
  cache(credentials(3600));
  installIdentity();
  daemon_->installedServer = "de.example.net";
  const auto manager = make(NetworkConnection::kStatusDisconnected);
  OptionalError result = Error{"unset", 0};
  manager->connectWithFqdn("nl.example.net", [&](const OptionalError& error) { result = error; });
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{10, 12}));
  // The other server's profile is removed by service name with an empty VPN name, keeping
  // credentials.
  EXPECT_EQ(daemon_->last(12).arguments, (std::vector<std::string>{kServiceName, "", "keep"}));

  // After the removal's invalid report and 500 ms the connect starts over with insertion alone,
  // the cached credentials and identity sufficing.
  connection_->status().setValue(NetworkConnection::kStatusInvalid);
  advance(500ms);
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{10, 12, 11}));
  EXPECT_EQ(daemon_->last(11).arguments[1], "nl.example.net");
  systemReplacesService();
  advance(500ms);
  // The second replacement and its 500 ms finish the connect without error.
  EXPECT_FALSE(result);
}

TEST_F(VpnManagerProfileTest, SecondRefusalOfTheSecretEndsTheAttempt) {
  daemon_->renewsAccess = false;
  const auto manager = make(NetworkConnection::kStatusInvalid);
  OptionalError result;
  manager->connectWithFqdn("nl.example.net", [&](const OptionalError& error) { result = error; });
  // With no renewal the second secret read is refused too, so the attempt stops after opcode 7.
  EXPECT_EQ(daemon_->opcodes(), (std::vector<int>{7}));
  ASSERT_TRUE(result);
  // A general failure wrapping the keychain's authorization-failed status.
  EXPECT_EQ(result->code, VpnManagerError::kGeneralFailureCode);
  ASSERT_NE(result->underlying, nullptr);
  EXPECT_EQ(result->underlying->domain, "NSOSStatusErrorDomain");
  EXPECT_EQ(result->underlying->code, store::status::kAuthorizationFailed);
}

TEST_F(VpnManagerProfileTest, UnusableAnswersEndTheAttemptWithTheirError) {
  auto withoutPassword = credentials(3600);
  withoutPassword.password.reset();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"controller error",
       [&] {
         controller_->credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer
             .answerWith(nullptr, Error{"HLC", 3, "refused"});
       },
       "refused"},
      {"no record",
       [&] {
         controller_->credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer
             .answerWith(nullptr, std::nullopt);
       },
       "Controller v4 returned neither credentials not error"},
      {"record without password",
       [&] {
         controller_->credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer
             .answerWith(std::make_shared<const HLCCredentials>(withoutPassword), std::nullopt);
       },
       "Controller v4 returned neither certificate credentials not error"},
      {"VPN name lost during the installation",
       [&] {
         // Clearing the persisted VPN name during installation fails like a record without a
         // password.
         daemon_->afterIdentityInstalled = [&] { controller_->persistedVpnNameValue.reset(); };
       },
       "Controller v4 returned neither certificate credentials not error"},
      {"insertion refused",
       [&] {
         daemon_->insertError = Error{"Warrend", 4, "Cannot insert"};
       },
       "Cannot insert"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The fakes outlive each case, so every case first restores the defaults and clears the cache,
    // forcing a controller request.
    controller_->persistedVpnNameValue = kVpnName;
    controller_->credentialsWithAuthenticationMethodCertificateFormatLocationFqdnAnswer.answerWith(
        freshCredentials_, std::nullopt);
    daemon_->afterIdentityInstalled = nullptr;
    daemon_->insertError.reset();
    uncache();
    entry.arrange();
    const auto manager = make(NetworkConnection::kStatusInvalid);
    std::vector<OptionalError> results;
    manager->connectWithFqdn("nl.example.net",
                             [&](const OptionalError& error) { results.push_back(error); });
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->description, entry.message);
    // Nothing waits for the service any more.
    systemReplacesService();
    advance(1s);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(connection_->recorder.count("connect"), 0u);
  }
  // Only the refused insertion logs a failure, and no case logs success.
  EXPECT_TRUE(logged("Profile installation failed: Warrend 4: Cannot insert"));
  EXPECT_FALSE(logged("Profile installation succeeded"));
}

TEST_F(VpnManagerProfileTest, ServiceQueriesAndRemoval) {
  daemon_->installedServer = "nl.example.net";
  connection_->vpnServerIpAddressValue = "203.0.113.9";
  const auto manager = make(NetworkConnection::kStatusInvalid);
  std::optional<std::string> address;
  OptionalError error;
  const auto keep = [&](const std::optional<std::string>& value, const OptionalError& received) {
    address = value;
    error = received;
  };
  manager->currentFqdn(keep);
  // While the status is invalid, currentFqdn answers nothing with a general failure.
  EXPECT_EQ(address, std::nullopt);
  EXPECT_EQ(error->code, VpnManagerError::kGeneralFailureCode);
  connection_->status().setValue(NetworkConnection::kStatusConnected);
  manager->currentFqdn(keep);
  // Once connected, the address is the server from the profile lookup.
  EXPECT_EQ(address, "nl.example.net");
  manager->gatewayIpAddress(keep);
  // The gateway address comes from the connection.
  EXPECT_EQ(address, "203.0.113.9");
  EXPECT_FALSE(error);

  manager->removeProfile({});
  // Removal on request drops the credentials, unlike the removal before a reconnect, which keeps
  // them.
  EXPECT_EQ(daemon_->last(12).arguments, (std::vector<std::string>{kServiceName, "", "drop"}));
  connection_->serviceNameValue.clear();
  manager->removeProfile([&](const OptionalError& received) { error = received; });
  EXPECT_EQ(error->description, "Service name not initialized");
  // installProfile aborts with this message; EXPECT_DEATH runs it in a child process.
  EXPECT_DEATH(manager->installProfile("profile", {}), "Method not implemented");
}

}  // namespace
}  // namespace quillet
