/*
 * Tests KeyStoreMaker's recovery steps for opening a key-value store, using injected functions for
 * opening, pausing and a coin value. The maker tries once. On failure it logs, pauses one second
 * plus the coin, and tries again. Next it wipes the application group container and tries, then
 * wipes the root group container and tries, and after a fourth failure it ends the process. The
 * fixture fills three group containers and records whether the app and root containers existed at
 * each attempt. It checks that wipes stay inside the container, never follow links and never touch
 * the store context group.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/KeyStoreMaker.h"
#include "quillet/core/StoreContext.h"
#include "quillet/testing/FakeIdentityProviding.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using KeyStoring = KeyStoreMaker::KeyStoring;

constexpr const char* kAppGroup = "TEAM.group.example.agent";

// Any non-null store ends the retries. This one reports no keys and drops writes, so tests observe
// only whether opening succeeded.
class NoKeys final : public KeyStoring {
 public:
  std::optional<platform::frameworks::qmx2core::ClientKey> retrieveRootKey(
      const std::string&) const override {
    return std::nullopt;
  }
  void storeRootKey(const platform::frameworks::qmx2core::ClientKey&, const std::string&) override {
  }
  void removeRootKey(const std::string&) override {}
  std::optional<platform::frameworks::qmx2core::ClientKey> retrieveAppKey(
      const std::string&) const override {
    return std::nullopt;
  }
  void storeAppKey(const platform::frameworks::qmx2core::ClientKey&, const std::string&) override {}
  void removeAppKey(const std::string&) override {}
};

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class KeyStoreMakerTest : public ::testing::Test {
 protected:
  KeyStoreMakerTest() { reset(); }

  // Three filled containers, and nothing recorded yet.
  void reset() {
    // Each container gets a Library/file marker so a wipe shows up as its absence. The store
    // context group is filled too, so tests can prove it survives.
    for (const char* group : {kAppGroup, KeyStoreMaker::kRootAppGroup, kStoreContextGroup}) {
      fs::create_directories(container(group) / "Library");
      writeText(container(group) / "Library" / "file", group);
    }
    // A fresh logger on every reset, so each table case sees only its own lines.
    logger_ = std::make_unique<platform::RecordingLogger>();
    appContainerAtAttempt_.clear();
    rootContainerAtAttempt_.clear();
    pauses_.clear();
    pausedBeforeAttempt_ = 0;
  }

  static fs::path container(const std::string& group) {
    return *platform::GroupContainer::path(group);
  }

  // A maker whose store opens on attempt `opensOn` (never when 0), recording what the
  // containers held at each attempt and every pause.
  KeyStoreMaker maker(int opensOn, int coin = 0) {
    // The coin function's value is added to the one-second pause, as ThePauseIsOneOrTwoSeconds
    // checks.
    return KeyStoreMaker(
        [this, opensOn](const std::string& group, std::string_view context,
                        const platform::Uuid& installation, const platform::Uuid& hardware) {
          // The maker must pass the requested group, the context and both identifiers unchanged to
          // every attempt.
          EXPECT_EQ(group, kAppGroup);
          EXPECT_EQ(context, "context");
          EXPECT_EQ(installation, identity_.installationIdentifierValue);
          EXPECT_EQ(hardware, identity_.hardwareIdentifierValue);
          appContainerAtAttempt_.push_back(fs::exists(container(kAppGroup)));
          rootContainerAtAttempt_.push_back(fs::exists(container(KeyStoreMaker::kRootAppGroup)));
          // Attempt numbers count from 1, so opensOn 0 never matches and every attempt fails.
          return static_cast<int>(appContainerAtAttempt_.size()) == opensOn
                     ? std::make_shared<NoKeys>()
                     : nullptr;
        },
        [this](std::chrono::seconds pause) {
          pauses_.push_back(pause);
          // Stores the number of the attempt that follows the pause, so 2 means the pause came
          // between the first and second attempts.
          pausedBeforeAttempt_ = appContainerAtAttempt_.size() + 1;
        },
        [coin] { return coin; });
  }

  std::shared_ptr<KeyStoring> make(const KeyStoreMaker& keyStoreMaker) {
    return keyStoreMaker.make(kAppGroup, identity_, *logger_, "context");
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  testing::FakeIdentityProviding identity_;
  std::unique_ptr<platform::RecordingLogger> logger_;
  std::vector<bool> appContainerAtAttempt_;
  std::vector<bool> rootContainerAtAttempt_;
  std::vector<std::chrono::seconds> pauses_;
  std::size_t pausedBeforeAttempt_ = 0;
};

TEST_F(KeyStoreMakerTest, EachFailedAttemptLeadsToTheNextRecoveryStep) {
  const std::string appPath = container(kAppGroup).string();
  const std::string rootPath = container(KeyStoreMaker::kRootAppGroup).string();
  const std::string retry = "Key-value store initialization failed, retrying after 1 seconds";
  const std::string wipeApp =
      "Key-value store initialization failed, deleting application persistent storage " + appPath;
  const std::string wipeRoot =
      "Key-value store initialization failed, deleting root persistent storage " + rootPath;
  struct Case {
    int opensOn;
    std::vector<std::string> lines;
    std::vector<bool> appContainer;
    std::vector<bool> rootContainer;
  };
  // Each row names the attempt that succeeds. For opensOn 3, attempt 1 fails, the retry is logged
  // and a pause taken, and attempt 2 fails. The app container is then wiped and logged, so attempt
  // 3 sees app false and root true.
  const std::vector<Case> cases = {
      {1, {}, {true}, {true}},
      {2, {retry}, {true, true}, {true, true}},
      {3, {retry, wipeApp}, {true, true, false}, {true, true, true}},
      {4, {retry, wipeApp, wipeRoot}, {true, true, false, false}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opensOn);
    reset();
    EXPECT_NE(make(maker(c.opensOn)), nullptr);
    EXPECT_EQ(logger_->messages(), c.lines);
    EXPECT_EQ(appContainerAtAttempt_, c.appContainer);
    EXPECT_EQ(rootContainerAtAttempt_, c.rootContainer);
    if (c.opensOn == 1) {
      EXPECT_TRUE(pauses_.empty());
    } else {
      // Only one pause is taken, before the second attempt, and the wipe steps follow without
      // pausing.
      EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
      EXPECT_EQ(pausedBeforeAttempt_, 2u);
    }
    for (const auto& line : logger_->lines()) {
      EXPECT_EQ(line.level, platform::LogLevel::Error);
      EXPECT_EQ(line.function, KeyStoreMaker::kLogFunction);
    }
    // No recovery step may touch the store context group's container.
    EXPECT_TRUE(fs::exists(container(kStoreContextGroup) / "Library" / "file"));
  }
}

TEST_F(KeyStoreMakerTest, ThePauseIsOneOrTwoSeconds) {
  // Coin 0 gives a one-second pause and coin 1 gives a two-second one.
  for (const auto& [coin, seconds] : {std::pair{0, 1}, std::pair{1, 2}}) {
    reset();
    EXPECT_NE(make(maker(2, coin)), nullptr);
    EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{std::chrono::seconds(seconds)});
  }
}

TEST_F(KeyStoreMakerTest, MissingContainersAreSkippedSilently) {
  fs::remove_all(container(kAppGroup));
  fs::remove_all(container(KeyStoreMaker::kRootAppGroup));
  EXPECT_NE(make(maker(4)), nullptr);
  // Only the retry line appears, because neither wipe logs when its container is absent, yet
  // attempts 3 and 4 still run.
  EXPECT_EQ(logger_->messages().size(), 1u);
}

TEST_F(KeyStoreMakerTest, TheWipeRemovesLinksInsideTheContainerWithoutFollowingThem) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "folder");
  writeText(outside / "kept", "kept");
  writeText(outside / "folder" / "kept", "kept");
  // One link to a folder and one to a file, both inside the container and pointing at data outside
  // it.
  fs::create_symlink(outside, container(kAppGroup) / "Library" / "to-folder");
  fs::create_symlink(outside / "kept", container(kAppGroup) / "to-file");

  EXPECT_NE(make(maker(3)), nullptr);
  // symlink_status checks the container path itself, so even a dangling link left behind would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(container(kAppGroup))));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  EXPECT_TRUE(fs::exists(outside / "folder" / "kept"));
}

TEST_F(KeyStoreMakerTest, AContainerThatIsALinkIsNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  writeText(outside / "kept", "kept");
  fs::remove_all(container(kAppGroup));
  fs::create_symlink(outside, container(kAppGroup));

  // The container path is itself a link. The wipe refuses it and logs a failure as the third line,
  // and attempt 3 still succeeds.
  EXPECT_NE(make(maker(3)), nullptr);
  EXPECT_TRUE(fs::exists(outside / "kept"));
  const auto lines = logger_->messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "Failed to delete application persistent storage " + container(kAppGroup).string());
}

TEST_F(KeyStoreMakerTest, GroupsThatAreNotAFolderNameAreNeverWiped) {
  fs::create_directories(fs::path(root_.home()) / "Library" / "victim");
  writeText(fs::path(root_.home()) / "Library" / "victim" / "kept", "kept");
  // Empty and dot names, paths with a separator, and even a name with two dots in a row are all
  // rejected before the callback runs.
  for (const std::string group : {"", "..", ".", "a/../../victim", "../victim", "a..b"}) {
    SCOPED_TRACE(group);
    bool called = false;
    EXPECT_EQ(KeyStoreMaker::wipeGroupContainer(group, [&](const std::string&) { called = true; }),
              KeyStoreMaker::Wipe::noContainer);
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(fs::exists(fs::path(root_.home()) / "Library" / "victim" / "kept"));
  // The parent folder holding all group containers must survive as well.
  EXPECT_TRUE(fs::exists(fs::path(root_.home()) / "Library" / "Group Containers"));
}

TEST_F(KeyStoreMakerTest, ADamagedStoreIsRecoveredByWipingItsContainer) {
  // A 256-character context, passed both to the direct open and to the maker.
  const std::string context(256, 'c');
  {
    auto store =
        KeyStoreMaker::openKeyValueStore(kAppGroup, context, identity_.installationIdentifierValue,
                                         identity_.hardwareIdentifierValue);
    ASSERT_NE(store, nullptr);
    store->storeAppKey(platform::frameworks::qmx2core::ClientKey("key"), "server");
  }
  const fs::path file = container(kAppGroup) / "default.qmx2kv";
  ASSERT_TRUE(fs::exists(file));
  // Overwriting the store file makes the real open fail until the app container is wiped.
  writeText(file, "damaged");
  const KeyStoreMaker withRealStore(
      KeyStoreMaker::openKeyValueStore,
      [this](std::chrono::seconds pause) { pauses_.push_back(pause); }, [] { return 1; });
  const auto store = withRealStore.make(kAppGroup, identity_, *logger_, context);
  ASSERT_NE(store, nullptr);
  // The store reopened after the wipe is empty, so the key written earlier is gone.
  EXPECT_FALSE(store->retrieveAppKey("server").has_value());
  // Two lines, the retry and the app container wipe, and the root container is left in place.
  EXPECT_EQ(logger_->messages().size(), 2u);
  EXPECT_FALSE(fs::exists(container(kAppGroup) / "Library" / "file"));
  EXPECT_TRUE(fs::exists(container(KeyStoreMaker::kRootAppGroup) / "Library" / "file"));
}

TEST_F(KeyStoreMakerTest, FourFailedAttemptsEndTheProcess) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // opensOn 0 makes all four attempts fail, so the maker ends the process.
  EXPECT_DEATH(make(maker(0)), "could not create key store");
}

TEST_F(KeyStoreMakerTest, TheStoreContextGroupIsRefusedAsTheKeyStoreGroup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The free function refuses the store context group outright and dies before any wipe, so its
  // marker file survives.
  EXPECT_DEATH(makeKeyStore(kStoreContextGroup, identity_, *logger_, "context"),
               "store context group");
  EXPECT_TRUE(fs::exists(container(kStoreContextGroup) / "Library" / "file"));
}

}  // namespace
}  // namespace quillet
