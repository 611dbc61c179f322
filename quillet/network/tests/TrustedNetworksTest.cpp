#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/network/TrustedNetworks.h"

namespace quillet::network {
namespace {

using platform::PropertyValue;
using Ssids = std::set<std::string>;

constexpr char kKey[] = "trustedNetworks";
constexpr char kLegacyKey[] = "toasterExcludedUnsecuredSSIDs";

PropertyValue arrayOf(const std::vector<PropertyValue>& elements) {
  return PropertyValue::Array(elements.begin(), elements.end());
}

class TrustedNetworksTest : public testing::Test {
 protected:
  std::shared_ptr<platform::UserDefaults> freshDefaults() const {
    return platform::UserDefaults::createWithPath(directory_ / "group.plist");
  }
  std::unique_ptr<TrustedNetworks> make() {
    return std::make_unique<TrustedNetworks>(defaults_, platform::Logger::global());
  }

  platform::testing::TemporaryDirectory directory_;
  std::shared_ptr<platform::UserDefaults> defaults_ = freshDefaults();
};

TEST_F(TrustedNetworksTest, StartsFromTheMigratedOrStoredSettings) {
  struct Case {
    const char* name;
    std::optional<PropertyValue> legacy;
    std::optional<PropertyValue> stored;
    Ssids expected;
    bool legacyKept;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, {}, false},
      {"legacy replaces stored", arrayOf({"Cafe"}), arrayOf({"Home"}), {"Cafe"}, false},
      {"empty legacy stays", arrayOf({}), arrayOf({"Home"}), {"Home"}, true},
      {"legacy with a number stays", arrayOf({"Cafe", 7}), arrayOf({"Home"}), {"Home"}, true},
      {"legacy of another kind", PropertyValue("Cafe"), std::nullopt, {}, true},
      {"stored of another kind", std::nullopt, PropertyValue(3), {}, false},
      {"duplicates collapse",
       std::nullopt,
       arrayOf({"Home", "Home", "home"}),
       {"Home", "home"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_->removeObjectForKey(kKey);
    defaults_->removeObjectForKey(kLegacyKey);
    if (c.legacy) defaults_->setObject(*c.legacy, kLegacyKey);
    if (c.stored) defaults_->setObject(*c.stored, kKey);

    const auto networks = make();

    EXPECT_EQ(networks->get(), c.expected);
    EXPECT_EQ(networks->ssids().value(), c.expected);
    EXPECT_EQ(defaults_->objectForKey(kLegacyKey).has_value(), c.legacyKept);
  }
}

TEST_F(TrustedNetworksTest, EveryAssignmentIsStoredBeforeOtherObserversHearOfIt) {
  defaults_->setObject(arrayOf({"Home", "Home"}), kKey);
  const auto networks = make();
  std::vector<std::optional<PropertyValue>> storedWhenNotified;
  auto observation = networks->ssids().observe([&](const Ssids&, const Ssids&) {
    storedWhenNotified.push_back(defaults_->objectForKey(kKey));
  });

  networks->add({"Home"});
  EXPECT_EQ(networks->get(), Ssids{"Home"});
  networks->add({"Office", "Cafe"});
  EXPECT_EQ(networks->get(), (Ssids{"Cafe", "Home", "Office"}));
  networks->set({});

  const std::vector<std::optional<PropertyValue>> expected = {
      arrayOf({"Home"}), arrayOf({"Cafe", "Home", "Office"}), arrayOf({})};
  EXPECT_EQ(storedWhenNotified, expected);
  // The file holds the same, so the next start begins from it.
  EXPECT_EQ(freshDefaults()->objectForKey(kKey), arrayOf({}));
  EXPECT_EQ(make()->get(), Ssids{});
}

// The settings refuse a name with a zero byte or bytes that are not UTF-8: only that
// name is left out, and what is answered and published is what the settings hold.
TEST_F(TrustedNetworksTest, ANameTheSettingsRefuseIsLeftOutAlone) {
  const std::string zeroByte("Cafe\0Bad", 8);
  const std::string notUtf8 = "Caf\xE9";
  struct Case {
    const char* name;
    Ssids before;
    std::function<void(TrustedNetworks&)> change;
    Ssids expected;
  };
  const std::vector<Case> cases = {
      {"added with others",
       {"Home"},
       [&](TrustedNetworks& n) {
         n.add({zeroByte, "Cafe", "Office"});
       },
       {"Cafe", "Home", "Office"}},
      {"added alone", {"Home"}, [&](TrustedNetworks& n) { n.add({notUtf8}); }, {"Home"}},
      {"set with a removal",
       {"Home", "Office"},
       [&](TrustedNetworks& n) {
         n.set({"Office", zeroByte, notUtf8});
       },
       {"Office"}},
      {"set to refused names only",
       {"Home"},
       [&](TrustedNetworks& n) {
         n.set({zeroByte, notUtf8});
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_->setObject(PropertyValue::Array(c.before.begin(), c.before.end()), kKey);
    const auto networks = make();
    Ssids published;
    auto observation =
        networks->ssids().observe([&](const Ssids& value, const Ssids&) { published = value; });

    c.change(*networks);
    networks->add({"Later"});

    Ssids expected = c.expected;
    expected.insert("Later");
    EXPECT_EQ(networks->get(), expected);
    EXPECT_EQ(published, expected);
    EXPECT_EQ(freshDefaults()->objectForKey(kKey),
              PropertyValue(PropertyValue::Array(expected.begin(), expected.end())));
  }
}

TEST_F(TrustedNetworksTest, AddsFromTwoThreadsLoseNoNetwork) {
  constexpr int kRuns = 4;
  constexpr int kAddsPerThread = 300;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    defaults_->removeObjectForKey(kKey);
    const auto networks = make();
    std::set<std::string> lastPublished;
    std::mutex publishedMutex;
    auto observation = networks->ssids().observe([&](const Ssids& value, const Ssids&) {
      std::lock_guard lock(publishedMutex);
      lastPublished = value;
    });
    const auto addAll = [&](const std::string& prefix) {
      for (int index = 0; index < kAddsPerThread; ++index) {
        networks->add({prefix + std::to_string(index)});
      }
    };
    std::thread xpcQueue(addAll, "xpc-");
    std::thread mainThread(addAll, "main-");
    xpcQueue.join();
    mainThread.join();

    Ssids expected;
    for (int index = 0; index < kAddsPerThread; ++index) {
      expected.insert("xpc-" + std::to_string(index));
      expected.insert("main-" + std::to_string(index));
    }
    EXPECT_EQ(networks->get(), expected);
    EXPECT_EQ(networks->ssids().value(), expected);
    EXPECT_EQ(lastPublished, expected);
    EXPECT_EQ(freshDefaults()->objectForKey(kKey),
              PropertyValue(PropertyValue::Array(expected.begin(), expected.end())));
    networks->ssids().removeObservation(observation);
  }
}

}  // namespace
}  // namespace quillet::network
