/*
 * Exercises KeychainKeyStore against the user's keychain inside a temporary root with its own
 * home, so every test starts with empty keychains. Each store the fixture makes shares one
 * recording logger, which lets a test compare the debug lines of all its stores at once.
 * componentsHolding reads the keychain directly, around the store, to check item names and counts.
 * The tests cover which identifiers share keys, replacement, removal, unreadable data, logging and
 * the descriptions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "qmx2keychain/KeychainKeyStore.h"

namespace qmx2keychain {
namespace {

using platform::Uuid;
using platform::frameworks::keychain::KeychainAvailability;
using platform::frameworks::keychain::KeychainProxy;
using platform::frameworks::keychain::KeychainReplication;
using platform::testing::TemporaryRoot;
using ClientKey = KeychainKeyStore::ClientKey;
using Variant = KeychainKeyStore::KeychainVariant;

// kOtherInstallation differs from kInstallation so that app keys can be shown to belong to one
// installation only.
const Uuid kHardware = *Uuid::fromString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const Uuid kInstallation = *Uuid::fromString("11111111-2222-3333-4444-555555555555");
const Uuid kOtherInstallation = *Uuid::fromString("99999999-8888-7777-6666-555555555555");
// Built from default bytes; its canonical text is the one the keychain-name test spells out in its
// expected component names.
const Uuid kZero(Uuid::Bytes{});

// Wants nothing below Info, yet counts every line it is handed.
class InfoLogger final : public platform::Logger {
 public:
  // Reporting Info as its level is what lets a store skip its debug lines; writes counts any call
  // that reaches the logger anyway.
  platform::LogLevel level() const override { return platform::LogLevel::Info; }
  void write(platform::LogLevel, std::string_view, std::string_view, int,
             std::string_view) override {
    ++writes;
  }
  int writes = 0;
};

class KeychainKeyStoreTest : public ::testing::Test {
 protected:
  KeychainKeyStore store(const StoreIdentifier& identifier,
                         const Uuid& installation = kInstallation,
                         const Uuid& hardware = kHardware) const {
    // Every store here uses the user keychain variant and the shared recording logger, so the
    // lines of all stores in a test land in one list.
    return KeychainKeyStore(identifier, installation, hardware, Variant::kUser, logger_);
  }

  // Component names of the items in the user's keychain under `server`.
  std::vector<std::string> componentsHolding(const std::string& server) const {
    // Matches on the account alone, across all components, so a copy of the item under any other
    // keychain name would show up too.
    platform::keychain::KeychainQuery query;
    query.account = server;
    query.limit = platform::keychain::KeychainQuery::Limit::kAll;
    std::vector<platform::keychain::KeychainItem> found;
    // The result of copyMatching is not looked at: when nothing matches, found stays empty and the
    // test sees an empty list.
    platform::keychain::Keychain::userDefault()->copyMatching(query, found);
    std::vector<std::string> components;
    for (const auto& item : found) components.push_back(item.service);
    return components;
  }

  // Gives each test a fresh home, so the keychains it reads start empty.
  TemporaryRoot root_{TemporaryRoot::Options{.withHome = true}};
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
};

// Root keys are seen by a store with another installation and by one with another identifier,
// while only a change of hardware identifier hides them; the app key is seen only by the writer.
TEST_F(KeychainKeyStoreTest, RootKeysBelongToTheMachineAndAppKeysToOneInstallationAndStore) {
  auto writer = store(StoreIdentifier::defaultStore());
  writer.storeRootKey(ClientKey("root-1"), "vpn.example");
  writer.storeAppKey(ClientKey("app-1"), "vpn.example");
  EXPECT_EQ(writer.retrieveRootKey("vpn.example"), ClientKey("root-1"));
  EXPECT_EQ(writer.retrieveAppKey("vpn.example"), ClientKey("app-1"));
  EXPECT_EQ(writer.retrieveRootKey("other.example"), std::nullopt);

  for (const auto& reader : {store(StoreIdentifier::defaultStore(), kOtherInstallation),
                             store(StoreIdentifier::app())}) {
    EXPECT_EQ(reader.retrieveRootKey("vpn.example"), ClientKey("root-1"));
    EXPECT_EQ(reader.retrieveAppKey("vpn.example"), std::nullopt);
  }
  // Differs from kHardware only in its last character, showing that any change of hardware
  // identifier selects another root keychain.
  const Uuid otherMachine = *Uuid::fromString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA");
  EXPECT_EQ(store(StoreIdentifier::defaultStore(), kInstallation, otherMachine)
                .retrieveRootKey("vpn.example"),
            std::nullopt);

  // Each kind lives in its own keychain: removing one leaves the other.
  writer.removeAppKey("vpn.example");
  EXPECT_EQ(writer.retrieveAppKey("vpn.example"), std::nullopt);
  EXPECT_EQ(writer.retrieveRootKey("vpn.example"), ClientKey("root-1"));
  writer.storeAppKey(ClientKey("app-2"), "vpn.example");
  writer.removeRootKey("vpn.example");
  EXPECT_EQ(writer.retrieveRootKey("vpn.example"), std::nullopt);
  EXPECT_EQ(writer.retrieveAppKey("vpn.example"), ClientKey("app-2"));
}

// The second key holds an embedded NUL and the explicit length 10 keeps the bytes after it, so the
// round trip shows keys are kept as raw bytes; a single remaining item shows storing overwrites
// rather than adds.
TEST_F(KeychainKeyStoreTest, StoringAgainReplacesTheKey) {
  auto keys = store(StoreIdentifier::extension());
  keys.storeAppKey(ClientKey("first"), "s");
  keys.storeAppKey(ClientKey(std::string("second\0key", 10)), "s");
  EXPECT_EQ(keys.retrieveAppKey("s"), ClientKey(std::string("second\0key", 10)));
  EXPECT_EQ(componentsHolding("s").size(), 1u);
}

TEST_F(KeychainKeyStoreTest, NamedIdentifiersShareTheKeychainOfTheCaseWithTheirText) {
  const struct {
    StoreIdentifier named;
    StoreIdentifier same;
  } cases[] = {
      {StoreIdentifier::named("app"), StoreIdentifier::app()},
      {StoreIdentifier::named("default"), StoreIdentifier::defaultStore()},
      {StoreIdentifier::named("extension"), StoreIdentifier::extension()},
  };
  // Named identifiers whose text matches a predefined one must reach the same keychain, and so
  // must the string constructor; the name "custom" must not.
  for (const auto& [named, same] : cases) {
    const std::string server = "server-" + named.text();
    auto writer = store(named);
    writer.storeAppKey(ClientKey(named.text()), server);
    EXPECT_EQ(store(same).retrieveAppKey(server), ClientKey(named.text())) << named.text();
    EXPECT_EQ(KeychainKeyStore(named.text(), kInstallation, kHardware, Variant::kUser)
                  .retrieveAppKey(server),
              ClientKey(named.text()));
    EXPECT_EQ(store(StoreIdentifier::named("custom")).retrieveAppKey(server), std::nullopt);
  }
  EXPECT_EQ(
      KeychainKeyStore(kInstallation, kHardware, Variant::kUser).retrieveAppKey("server-default"),
      ClientKey("default"))
      << "a store made without an identifier is the default one";
}

// The expected names show the layout: a common prefix, the hardware identifier, then for app keys
// the installation identifier and the store's text as given, space included, and a kind suffix.
TEST_F(KeychainKeyStoreTest, KeychainsAreNamedAfterTheIdentifiersInCanonicalForm) {
  auto keys = store(StoreIdentifier::named("my store"), kInstallation, kZero);
  keys.storeRootKey(ClientKey("r"), "root-server");
  keys.storeAppKey(ClientKey("a"), "app-server");
  EXPECT_EQ(
      componentsHolding("root-server"),
      std::vector<std::string>{"networking.qmx2.keys.00000000-0000-0000-0000-000000000000.root"});
  EXPECT_EQ(componentsHolding("app-server"),
            std::vector<std::string>{"networking.qmx2.keys.00000000-0000-0000-0000-000000000000."
                                     "11111111-2222-3333-4444-555555555555.my store.app"});
}

TEST_F(KeychainKeyStoreTest, RemovingAMissingKeyOrReadingDataThatIsNoKeyFindsNothing) {
  auto keys = store(StoreIdentifier::defaultStore(), kInstallation, kZero);
  // Removing an absent key must neither fail nor leave an item behind.
  keys.removeRootKey("never");
  EXPECT_EQ(keys.retrieveRootKey("never"), std::nullopt);
  EXPECT_TRUE(componentsHolding("never").empty());

  // Writes data straight into the root keychain under the account "garbled", around the store, so
  // retrieveRootKey meets data it cannot read as a key and must answer not found.
  KeychainProxy::newDefaultKeychainWithComponent(
      "networking.qmx2.keys.00000000-0000-0000-0000-000000000000.root", Variant::kUser)
      .setData("not a key", "garbled", KeychainAvailability::kAfterFirstUnlockThisDeviceOnly,
               KeychainReplication::kThisDeviceOnly);
  EXPECT_EQ(keys.retrieveRootKey("garbled"), std::nullopt);
}

// Each of the eight calls leaves exactly one Debug line; the function names are those of the
// store's private helpers, and the messages tell found, not found, storing and removing apart.
TEST_F(KeychainKeyStoreTest, EveryOperationWritesOneDebugLineNamingTheKeyAndServer) {
  auto keys = store(StoreIdentifier::app());
  keys.retrieveRootKey("s1");
  keys.storeRootKey(ClientKey("k"), "s1");
  keys.retrieveRootKey("s1");
  keys.removeRootKey("s1");
  keys.storeAppKey(ClientKey("k"), "s2");
  keys.retrieveAppKey("s2");
  keys.removeAppKey("s2");
  keys.retrieveAppKey("s2");

  const std::vector<std::pair<std::string, std::string>> expected{
      {"retrieveKey(server:keychain:type:)", "root key for s1 not found"},
      {"storeKey(maybeKey:server:keychain:type:)", "storing root key for s1"},
      {"retrieveKey(server:keychain:type:)", "loaded root key for s1"},
      {"storeKey(maybeKey:server:keychain:type:)", "removing root key for s1"},
      {"storeKey(maybeKey:server:keychain:type:)", "storing app key for s2"},
      {"retrieveKey(server:keychain:type:)", "loaded app key for s2"},
      {"storeKey(maybeKey:server:keychain:type:)", "removing app key for s2"},
      {"retrieveKey(server:keychain:type:)", "app key for s2 not found"},
  };
  std::vector<std::pair<std::string, std::string>> written;
  for (const auto& line : logger_->lines()) {
    EXPECT_EQ(line.level, platform::LogLevel::Debug);
    written.emplace_back(line.function, line.message);
  }
  EXPECT_EQ(written, expected);
}

TEST_F(KeychainKeyStoreTest, WithoutALoggerTheProcessWideOneIsUsedAndQuietLoggersBuildNoLines) {
  // The earlier global logger is put back right after the call so later tests are not affected;
  // the store picks up the global one when it is made, since none is passed.
  const auto previous = platform::Logger::global();
  const auto global = std::make_shared<platform::RecordingLogger>();
  platform::Logger::setGlobal(global);
  KeychainKeyStore(kInstallation, kHardware, Variant::kUser).retrieveRootKey("s");
  platform::Logger::setGlobal(previous);
  EXPECT_EQ(global->messages(), std::vector<std::string>{"root key for s not found"});

  // No write reaching InfoLogger shows the store checks the logger's level before building or
  // writing its debug line.
  const auto quiet = std::make_shared<InfoLogger>();
  KeychainKeyStore(kInstallation, kHardware, Variant::kUser, quiet).retrieveRootKey("s");
  EXPECT_EQ(quiet->writes, 0);
}

// Both descriptions give the same fixed text, whatever the identifiers.
TEST_F(KeychainKeyStoreTest, DescribesItselfByName) {
  const auto keys = store(StoreIdentifier::defaultStore());
  EXPECT_EQ(keys.description(), "Keychain Key Store");
  EXPECT_EQ(keys.debugDescription(), "Keychain Key Store");
}

}  // namespace
}  // namespace qmx2keychain
