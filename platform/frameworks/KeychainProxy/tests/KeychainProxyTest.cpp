/*
 * Checks KeychainProxy against the keychains themselves inside a temporary root that has a home
 * folder. The stored helper reads items straight from a keychain, bypassing the proxy. That
 * confirms the component-to-service and item-to-account mapping, along with the accessibility and
 * access list that each write produces.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/frameworks/KeychainProxy/KeychainProxy.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::frameworks::keychain {
namespace {

using platform::testing::TemporaryRoot;
namespace store = platform::keychain;

constexpr auto kAvailability = KeychainAvailability::kAfterFirstUnlockThisDeviceOnly;
constexpr auto kReplication = KeychainReplication::kThisDeviceOnly;

class KeychainProxyTest : public ::testing::Test {
 protected:
  // Looks an item up by service and account only, and returns nothing when the keychain reports
  // anything but success.
  std::optional<store::KeychainItem> stored(const std::shared_ptr<store::Keychain>& keychain,
                                            const std::string& service,
                                            const std::string& account) const {
    store::KeychainQuery query;
    query.service = service;
    query.account = account;
    std::vector<store::KeychainItem> found;
    if (keychain->copyMatching(query, found) != store::status::kSuccess) return std::nullopt;
    return found.front();
  }

  TemporaryRoot root_{{.withHome = true}};
};

TEST_F(KeychainProxyTest, ItemsAreWrittenReplacedAndDeletedPerComponent) {
  const auto proxy = KeychainProxy::newDefaultKeychainWithComponent("one", KeychainVariant::kUser);
  const auto other = KeychainProxy::newDefaultKeychainWithComponent("two", KeychainVariant::kUser);
  EXPECT_EQ(proxy.getData("server"), std::nullopt);

  // The explicit length of 11 keeps the embedded zero byte, which checks that data round-trips as
  // bytes rather than as a C string.
  EXPECT_TRUE(
      proxy.setData(std::string("first\0bytes", 11), "server", kAvailability, kReplication));
  EXPECT_EQ(proxy.getData("server"), std::string("first\0bytes", 11));
  // A second component reading the same item name sees nothing, because its service differs.
  EXPECT_EQ(other.getData("server"), std::nullopt);
  EXPECT_TRUE(proxy.setData("second", "server", kAvailability, kReplication));
  EXPECT_EQ(proxy.getData("server"), "second");
  // A freshly created proxy for the same component reads the replaced value, which shows the data
  // lives in the keychain and not in the proxy object.
  EXPECT_EQ(KeychainProxy::newDefaultKeychainWithComponent("one", KeychainVariant::kUser)
                .getData("server"),
            "second");

  EXPECT_TRUE(proxy.setData(std::nullopt, "server", kAvailability, kReplication));
  EXPECT_EQ(proxy.getData("server"), std::nullopt);
  EXPECT_TRUE(proxy.setData(std::nullopt, "server", kAvailability, kReplication))
      << "deleting an absent item leaves the keychain as asked";
}

TEST_F(KeychainProxyTest, VariantChoosesTheUsersOrTheMachinesKeychain) {
  const auto user = KeychainProxy::newDefaultKeychainWithComponent("c", KeychainVariant::kUser);
  const auto machine =
      KeychainProxy::newDefaultKeychainWithComponent("c", KeychainVariant::kSystem);
  // Both proxies use component "c" and item "item" and differ only in variant, so each value must
  // land in a different keychain.
  ASSERT_TRUE(user.setData("u", "item", kAvailability, kReplication));
  ASSERT_TRUE(machine.setData("m", "item", KeychainAvailability::kWhenUnlocked, kReplication));

  const auto inUsers = stored(store::Keychain::userDefault(), "c", "item");
  ASSERT_TRUE(inUsers);
  EXPECT_EQ(inUsers->accessibility, store::Accessibility::kAfterFirstUnlockThisDeviceOnly);
  ASSERT_TRUE(inUsers->access);
  // The access list that the proxy wrote must trust the executable running this test.
  EXPECT_TRUE(inUsers->access->permits(store::TrustedApplication::callerExecutable()));
  const auto inMachines = stored(store::Keychain::system(), "c", "item");
  ASSERT_TRUE(inMachines);
  EXPECT_EQ(inMachines->accessibility, store::Accessibility::kWhenUnlocked);
  EXPECT_EQ(machine.getData("item"), "m");
}

TEST_F(KeychainProxyTest, ItemThatTrustsAnotherProgramIsNotRead) {
  std::optional<store::TrustedApplication> shell;
  ASSERT_EQ(store::TrustedApplication::create("/bin/sh", shell), store::status::kSuccess);
  store::KeychainItem item;
  item.service = "c";
  item.account = "item";
  item.data = "secret";
  item.access = store::AccessList("c", {*shell});
  // The item is added directly with an access list trusting only /bin/sh, which leaves the test's
  // own program off it.
  ASSERT_EQ(store::Keychain::userDefault()->add(item), store::status::kSuccess);

  EXPECT_EQ(
      KeychainProxy::newDefaultKeychainWithComponent("c", KeychainVariant::kUser).getData("item"),
      std::nullopt);
}

TEST_F(KeychainProxyTest, KeychainThatCannotBeOpenedReadsNothingAndRefusesWrites) {
  // A plain file where the home folder belongs keeps the user keychain from opening, so the proxy
  // holds none.
  std::ofstream(root_ / "home") << "a file where the home folder should be";
  const auto proxy = KeychainProxy::newDefaultKeychainWithComponent("c", KeychainVariant::kUser);
  EXPECT_FALSE(proxy.setData("x", "item", kAvailability, kReplication));
  // Even a delete fails here, unlike the absent-item delete in the first test, because setData
  // refuses before it reaches remove.
  EXPECT_FALSE(proxy.setData(std::nullopt, "item", kAvailability, kReplication));
  EXPECT_EQ(proxy.getData("item"), std::nullopt);
}

}  // namespace
}  // namespace platform::frameworks::keychain
