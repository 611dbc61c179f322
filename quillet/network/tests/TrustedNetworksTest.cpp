#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/OutOfDescriptors.h"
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

// Counts the writes of one file: the suite is written whole to a temporary file that is
// then renamed over it, so each write is one rename into its name. The renames out of
// the temporary names are watched too, since the kernel merges equal events in a row.
class FileWrites {
 public:
  FileWrites(const std::string& folder, std::string name)
      : name_(std::move(name)), notifications_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(notifications_);
    EXPECT_GE(
        ::inotify_add_watch(notifications_.get(), folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  }

  // The writes since the last call.
  int count() {
    int writes = 0;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t length = ::read(notifications_.get(), buffer, sizeof buffer);
      if (length <= 0) return writes;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++writes;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  const std::string name_;
  platform::UniqueFd notifications_;
};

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

// The suite is written whole each time: finding the refused name by writing must not
// make a change of many names cost a write per name.
TEST_F(TrustedNetworksTest, ARefusedNameAmongManyCostsOneWrite) {
  constexpr int kNames = 200;
  const std::string refused("Cafe\0Bad", 8);
  Ssids many;
  for (int index = 0; index < kNames; ++index) many.insert("network-" + std::to_string(index));
  const auto logger = std::make_shared<platform::RecordingLogger>();
  TrustedNetworks networks(defaults_, logger);
  FileWrites writes(directory_.path(), "group.plist");

  Ssids added = many;
  added.insert(refused);
  networks.add(added);
  EXPECT_EQ(writes.count(), 1);
  networks.set(added);
  EXPECT_EQ(writes.count(), 1);

  EXPECT_EQ(networks.get(), many);
  EXPECT_EQ(freshDefaults()->objectForKey(kKey),
            PropertyValue(PropertyValue::Array(many.begin(), many.end())));
  const std::vector<std::string> expectedLog(
      2, "Trusted network \"" + refused + "\" cannot be stored, leaving it out");
  EXPECT_EQ(logger->messages(), expectedLog);
}

// A name added while the suite could not be written waits in the settings; beside a large
// value another process stored since, it no longer fits and the settings refuse it. From
// then on it is not answered, and the next name added, a short one, is stored alone.
TEST_F(TrustedNetworksTest, AHeldNameTheSettingsRefuseLaterIsNeitherAnsweredNorSentAgain) {
  const std::string large(2 * 1024 * 1024, 'x');  // fits alone, not beside the other value
  for (const bool retriedFirst : {false, true}) {
    SCOPED_TRACE(retriedFirst ? "refused by a retry" : "refused by the next addition");
    const auto clock = std::make_shared<platform::VirtualClock>();
    const auto retryQueue = platform::DispatchQueue::createDriven("test.retry", clock);
    const std::string path = directory_ / (retriedFirst ? "retried.plist" : "added.plist");
    const auto defaults = platform::UserDefaults::createWithPath(path, retryQueue);
    ASSERT_FALSE(defaults->setObject("home", "vpnName"));
    TrustedNetworks networks(defaults, platform::Logger::global());
    Ssids published;
    auto observation =
        networks.ssids().observe([&](const Ssids& value, const Ssids&) { published = value; });
    // The undefined-behaviour sanitizer needs a descriptor to check the first virtual call
    // of the clock's type, which the retry makes.
    retryQueue->clock()->now();
    {
      const platform::testing::OutOfDescriptors outOfDescriptors;
      networks.add({large});
    }
    EXPECT_EQ(networks.get(), Ssids{large});
    ASSERT_FALSE(platform::UserDefaults::createWithPath(path)->setObject(
        PropertyValue::Data(3 * 1024 * 1024), "lastNetwork"));

    if (retriedFirst) {
      clock->advance(platform::UserDefaults::kRetryInterval);
      retryQueue->drain();
      EXPECT_EQ(networks.get(), Ssids{});
    }
    networks.add({"Cafe"});
    EXPECT_EQ(networks.get(), Ssids{"Cafe"});
    EXPECT_EQ(published, Ssids{"Cafe"});
    EXPECT_EQ(platform::UserDefaults::createWithPath(path)->objectForKey(kKey), arrayOf({"Cafe"}));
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
