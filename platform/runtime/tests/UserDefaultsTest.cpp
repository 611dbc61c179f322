#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/OutOfDescriptors.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;
using platform::PropertyValue;
using platform::UserDefaults;

namespace {

constexpr const char* kSuite = "3WQ9PLM2XC.group.com.korvel.osx";

class UserDefaultsTest : public ::testing::Test {
 protected:
  UserDefaultsTest() {
    // The undefined-behaviour checker reads a type's information the first time it checks
    // a call on it, and needs a free descriptor for that; tests run out of descriptors
    // before the retry queue first calls its clock, so that call is checked here first.
    retryQueue_->clock()->now();
  }

  // The suite, with its retries on the test's clock: none is made until retryNow().
  std::shared_ptr<UserDefaults> createRetrying() const {
    return UserDefaults::create(kSuite, retryQueue_);
  }
  // Moves the test's clock on to the next retry and makes it.
  void retryNow() const {
    clock_->advance(UserDefaults::kRetryInterval);
    retryQueue_->drain();
  }

  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> retryQueue_ =
      platform::DispatchQueue::createDriven("test.retry", clock_);
  platform::testing::TemporaryDirectory home_;
  platform::testing::ScopedEnvironment homeVariable_{"HOME", home_.path()};
  const std::string path_ = home_.path() + "/Library/Group Containers/" + kSuite +
                            "/Library/Preferences/" + kSuite + ".plist";
};

// Runs `work` in a child process and waits for it, as another program sharing the suite.
template <typename Work>
void inAnotherProcess(Work work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(UserDefaultsTest, TypedValuesAreWrittenToTheGroupContainerAtOnce) {
  const auto defaults = UserDefaults::create(kSuite);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->path(), path_);
  const PropertyValue::Date installed(std::chrono::seconds(1'700'000'000));
  defaults->setObject(true, "autoConnect");
  defaults->setObject(3600, "ipChangePeriod");
  defaults->setObject(0.5, "ratio");
  defaults->setObject("1.2.3", "lastRunBundleShortVersion");
  defaults->setObject(PropertyValue::Data{1, 2, 3}, "context");
  defaults->setObject(installed, "installTime");
  defaults->setObject(PropertyValue::Array{"home"}, "trustedNetworks");
  defaults->setObject(PropertyValue::Dictionary{{"ConnectionMode", "optimal"}}, "jsUserSettings");

  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const auto reread = UserDefaults::createWithPath(path_);
  EXPECT_EQ(reread->boolForKey("autoConnect"), true);
  EXPECT_EQ(reread->integerForKey("ipChangePeriod"), 3600);
  EXPECT_EQ(reread->doubleForKey("ratio"), 0.5);
  EXPECT_EQ(reread->stringForKey("lastRunBundleShortVersion"), "1.2.3");
  EXPECT_EQ(reread->dataForKey("context"), (PropertyValue::Data{1, 2, 3}));
  EXPECT_EQ(reread->dateForKey("installTime"), installed);
  EXPECT_EQ(reread->arrayForKey("trustedNetworks"), PropertyValue::Array{"home"});
  EXPECT_EQ(reread->dictionaryForKey("jsUserSettings")->at("ConnectionMode"), "optimal");
  EXPECT_EQ(reread->dictionaryRepresentation().size(), 8u);
}

TEST_F(UserDefaultsTest, ValueOfTheWrongTypeReadsAsAbsent) {
  const auto defaults = UserDefaults::create(kSuite);
  defaults->setObject("yes", "autoConnect");
  defaults->setObject(1, "notifyWifiChanged");
  defaults->setObject(2.5, "ipChangePeriod");
  EXPECT_FALSE(defaults->boolForKey("autoConnect"));
  EXPECT_FALSE(defaults->boolForKey("notifyWifiChanged"));
  EXPECT_FALSE(defaults->integerForKey("ipChangePeriod"));
  EXPECT_FALSE(defaults->arrayForKey("autoConnect"));
  EXPECT_FALSE(defaults->stringForKey("missing"));
  EXPECT_TRUE(defaults->objectForKey("autoConnect"));
}

TEST_F(UserDefaultsTest, AnotherProcessesWriteIsSeenAfterSynchronize) {
  const auto defaults = UserDefaults::create(kSuite);
  defaults->setObject(0, "ipChangePeriod");

  inAnotherProcess([] { UserDefaults::create(kSuite)->setObject(600, "ipChangePeriod"); });

  EXPECT_EQ(defaults->integerForKey("ipChangePeriod"), 0);  // memory until synchronized
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(defaults->integerForKey("ipChangePeriod"), 600);
}

TEST_F(UserDefaultsTest, WritesOfTwoProcessesMergeKeyByKey) {
  const auto defaults = UserDefaults::create(kSuite);
  defaults->setObject(true, "autoConnect");
  defaults->setObject("gone soon", "ppiId");

  inAnotherProcess([] {
    const auto other = UserDefaults::create(kSuite);
    other->setObject(PropertyValue::Array{"cafe"}, "trustedNetworks");
    other->removeObjectForKey("ppiId");
  });

  // Our next write keeps what the other process wrote and removed.
  defaults->setObject(7, "connectionCounter");
  const auto fresh = UserDefaults::create(kSuite);
  EXPECT_EQ(fresh->boolForKey("autoConnect"), true);
  EXPECT_EQ(fresh->integerForKey("connectionCounter"), 7);
  EXPECT_EQ(fresh->arrayForKey("trustedNetworks"), PropertyValue::Array{"cafe"});
  EXPECT_FALSE(fresh->objectForKey("ppiId"));
  EXPECT_FALSE(defaults->objectForKey("ppiId"));
}

TEST_F(UserDefaultsTest, MalformedFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  {
    const auto defaults = UserDefaults::create(kSuite);
    defaults->setObject(true, "autoConnect");
  }
  std::ofstream(path_, std::ios::trunc) << "<plist><dict><key>";
  const auto defaults = UserDefaults::create(kSuite);
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  defaults->setObject(false, "autoConnect");
  EXPECT_EQ(platform::PropertyList::readFile(path_),
            PropertyValue(PropertyValue::Dictionary{{"autoConnect", false}}));
}

// The suite at `path`, read on another thread so that a read that blocks fails the test
// rather than hanging it: a writer opened on a FIFO in the file's place releases it.
std::shared_ptr<UserDefaults> createPromptly(const std::string& path) {
  auto created = std::async(std::launch::async, [&] { return UserDefaults::createWithPath(path); });
  if (created.wait_for(30s) == std::future_status::ready) return created.get();
  ADD_FAILURE() << "reading " << path << " blocked";
  // Opened and closed at once: the reader's open returns, and its read ends.
  platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  return created.get();
}

// What a damaged or planted file held is kept for recovery, not written over; a read of
// it never blocks and never reads more than kMaxFileBytes.
TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptUnderAnotherNameBeforeTheNextWrite) {
  const std::string kept = path_ + ".unreadable";
  const PropertyValue::Dictionary written{{"vpnName", "written"}};
  {
    platform::LogCapture log;
    UserDefaults::create(kSuite)->setObject("written", "vpnName");
    EXPECT_TRUE(log.lines().empty()) << "a missing file is no damage";
    EXPECT_FALSE(std::filesystem::exists(kept));
  }

  const auto binary = platform::PropertyList::serialize(
      PropertyValue::Dictionary{{"vpnName", "home"},
                                {"trustedNetworks", PropertyValue::Array{"Cafe"}}},
      platform::PropertyList::Format::Binary);
  const auto overLimit = platform::PropertyList::serialize(
      PropertyValue::Dictionary{{"context", PropertyValue::Data(UserDefaults::kMaxFileBytes)}},
      platform::PropertyList::Format::Binary);
  ASSERT_TRUE(binary && overLimit);
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: a FIFO in the file's place
  };
  const Case cases[] = {
      {"garbage bytes", std::string("\0\x01 not a property list", 22)},
      {"a truncated binary list", binary->substr(0, binary->size() / 2)},
      {"a FIFO", std::nullopt},
      {"a valid list over the size limit", *overLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::filesystem::remove(kept);
    if (c.bytes) {
      std::ofstream(path_, std::ios::binary) << *c.bytes;
    } else {
      ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }

    platform::LogCapture log;
    const auto defaults = createPromptly(path_);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(kept)) << "kept only when it would be written over";

    log.clear();
    ASSERT_FALSE(defaults->setObject("written", "vpnName"));
    EXPECT_EQ(log.lines().size(), 1u);
    if (c.bytes) {
      // Not EXPECT_EQ: a failure would print megabytes.
      EXPECT_TRUE(platform::readFile(kept) == c.bytes) << "the original bytes are kept";
    } else {
      EXPECT_TRUE(std::filesystem::is_fifo(kept));
    }
    EXPECT_EQ(platform::PropertyList::readFile(path_), PropertyValue(written));
  }
}

// A regular file that another user owns: made and given away when the tests run as root,
// else one of the system's.
std::string anotherUsersFile(const std::string& folder) {
  if (::geteuid() != 0) return "/etc/passwd";
  const std::string path = folder + "/someone-elses.plist";
  std::ofstream(path) << "someone else's";
  EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  return path;
}

// The text of the link at `path`; empty when there is none.
std::string linkText(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// A suite that is a link into the user's dotfiles, and the file of the user's own it may
// lead to, holding `held_`.
class LinkedSuiteTest : public UserDefaultsTest {
 protected:
  // Writes the user's own file beside the dotfiles and answers its path.
  std::string writeOwnFile() const {
    EXPECT_FALSE(platform::PropertyList::writeFile(ownFile_, held_,
                                                   platform::PropertyList::Format::Binary, 0600));
    return ownFile_;
  }
  // Starts from a fresh home and links the suite to what `makeTarget` makes; answers the
  // link's text.
  std::string linkSuiteTo(const std::function<std::string()>& makeTarget) {
    namespace fs = std::filesystem;
    if (fs::exists(dotfiles_)) fs::permissions(dotfiles_, fs::perms::owner_all);
    fs::remove_all(home_ / "Library");
    fs::remove_all(dotfiles_);
    fs::create_directories(fs::path(path_).parent_path());
    fs::create_directories(dotfiles_);
    std::string target = makeTarget();
    fs::create_symlink(target, path_);
    return target;
  }

  const std::string dotfiles_ = home_ / "dotfiles";
  const std::string ownFile_ = dotfiles_ + "/suite.plist";
  const PropertyValue::Dictionary held_{{"vpnName", "home"},
                                        {"trustedNetworks", PropertyValue::Array{"Cafe"}}};
  const std::string kept_ = path_ + ".unreadable";
};

// The suite is the user's own file in the user's own folder, which a dotfile manager may
// have linked to a file kept elsewhere: a link to a regular file of the user is read and
// written through, and stays; a link to nothing stays for the first write to create the
// file it names; a link to anything else, or through a link of another user (who may
// write where the user's link leads) or one in a folder that others may write, is kept
// aside like any file that cannot be read.
TEST_F(LinkedSuiteTest, ALinkInTheSuitesPlaceIsFollowedOnlyToARegularFileOfTheUser) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Makes what the link leads to and answers the link's text.
    std::function<std::string()> target;
    bool followed;
    // Made by giving an entry to another user, which only the superuser can.
    bool givesAway = false;
  };
  const auto ownSuite = [&] { return writeOwnFile(); };
  const Case cases[] = {
      {"the user's file", ownSuite, true},
      {"the user's file by a relative path",
       [&] {
         ownSuite();
         return "../../../../../dotfiles/suite.plist";
       },
       true},
      {"a link to the user's file",
       [&] {
         fs::create_symlink(ownSuite(), dotfiles_ + "/current.plist");
         return dotfiles_ + "/current.plist";
       },
       true},
      {"nothing yet", [&] { return ownFile_; }, true},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo(ownFile_.c_str(), 0600), 0);
         return ownFile_;
       },
       false},
      {"a folder",
       [&] {
         fs::create_directory(ownFile_);
         return ownFile_;
       },
       false},
      {"another user's file", [&] { return anotherUsersFile(dotfiles_); }, false},
      {"itself", [&] { return path_; }, false},
      // A member of the folder's group may have moved the user's own link there.
      {"the user's link in a folder others may write",
       [&] {
         fs::create_symlink(ownSuite(), dotfiles_ + "/current.plist");
         EXPECT_EQ(::chmod(dotfiles_.c_str(), 02770), 0);
         return dotfiles_ + "/current.plist";
       },
       false},
      {"the user's link in a folder others may write, with the sticky bit",
       [&] {
         fs::create_symlink(ownSuite(), dotfiles_ + "/current.plist");
         EXPECT_EQ(::chmod(dotfiles_.c_str(), 01777), 0);
         return dotfiles_ + "/current.plist";
       },
       true},
      {"the suite's own link in a folder others may write",
       [&] {
         EXPECT_EQ(::chmod(fs::path(path_).parent_path().c_str(), 0770), 0);
         return ownSuite();
       },
       false},
      {"another user's link to the user's file",
       [&] {
         fs::create_symlink(ownSuite(), dotfiles_ + "/current.plist");
         EXPECT_EQ(::lchown((dotfiles_ + "/current.plist").c_str(), 65534, 65534), 0);
         return dotfiles_ + "/current.plist";
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.givesAway && ::geteuid() != 0) continue;
    const std::string target = linkSuiteTo(c.target);
    const bool fileExisted = fs::exists(ownFile_);
    const auto ownBefore = fs::is_regular_file(fs::symlink_status(ownFile_))
                               ? platform::readFile(ownFile_)
                               : std::nullopt;

    platform::LogCapture log;
    const auto defaults = createPromptly(path_);
    ASSERT_TRUE(defaults);
    ASSERT_FALSE(defaults->setObject("written", "vpnName"));
    PropertyValue::Dictionary expected{{"vpnName", "written"}};
    if (c.followed) {
      if (fileExisted) expected.emplace("trustedNetworks", PropertyValue::Array{"Cafe"});
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(linkText(path_), target) << "the link stays";
      EXPECT_FALSE(fs::exists(kept_));
      struct stat info {};
      ASSERT_EQ(::stat(ownFile_.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(
          platform::readFile(ownFile_),
          platform::PropertyList::serialize(expected, platform::PropertyList::Format::Binary));
      EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles_), fs::directory_iterator()),
                fs::exists(dotfiles_ + "/current.plist") ? 2 : 1)
          << "no temporary file is left beside the file";
    } else {
      EXPECT_EQ(log.lines().size(), 2u);  // not read, then kept
      EXPECT_EQ(linkText(kept_), target) << "the link is kept, not what it leads to";
      EXPECT_FALSE(fs::is_symlink(path_));
      if (ownBefore) {
        EXPECT_EQ(platform::readFile(ownFile_), ownBefore) << "the user's file stays";
      }
    }
    EXPECT_EQ(platform::PropertyList::readFile(path_), PropertyValue(expected));
    EXPECT_EQ(UserDefaults::create(kSuite)->dictionaryRepresentation(), expected);
  }
}

// While alive, this thread is held to the permissions of files and folders even when it
// runs as the superuser, who could otherwise write anywhere.
class WithoutOverridingPermissions {
 public:
  WithoutOverridingPermissions() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
    held[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header_, held) == 0;
  }
  ~WithoutOverridingPermissions() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutOverridingPermissions(const WithoutOverridingPermissions&) = delete;
  WithoutOverridingPermissions& operator=(const WithoutOverridingPermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Whether a file can be made in `folder`.
bool canWriteIn(const std::string& folder) {
  const std::string probe = folder + "/probe";
  platform::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return false;
  ::unlink(probe.c_str());
  return true;
}

// A link whose file cannot be written where it leads is kept aside like a link the
// suite cannot follow, and the suite is written in its place, with what it held.
TEST_F(LinkedSuiteTest, ALinkThatCannotBeWrittenThroughIsKeptAsideAndTheSuiteWrittenInItsPlace) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Makes what the link leads to and answers the link's text.
    std::function<std::string()> target;
    bool readsHeld;
  };
  const Case cases[] = {
      {"a folder that does not exist", [&] { return dotfiles_ + "/missing/suite.plist"; }, false},
      {"the user's file in a folder they cannot write",
       [&] {
         writeOwnFile();
         EXPECT_EQ(::chmod(dotfiles_.c_str(), 0500), 0);
         return ownFile_;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = linkSuiteTo(c.target);
    const auto linked = platform::readFile(target);

    const WithoutOverridingPermissions permissions;
    if (canWriteIn(fs::path(target).parent_path())) {
      GTEST_SKIP() << "this user writes in folders it may not write";
    }
    platform::LogCapture log;
    const auto defaults = createPromptly(path_);
    ASSERT_TRUE(defaults);
    ASSERT_FALSE(defaults->setObject("written", "vpnName"));
    PropertyValue::Dictionary expected{{"vpnName", "written"}};
    if (c.readsHeld) expected.emplace("trustedNetworks", PropertyValue::Array{"Cafe"});
    EXPECT_EQ(linkText(kept_), target) << "the link is kept, not what it leads to";
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(platform::readFile(target), linked) << "what it leads to stays as it was";
    EXPECT_EQ(platform::PropertyList::readFile(path_), PropertyValue(expected));
    EXPECT_EQ(log.lines().size(), 2u);  // not written through, then kept

    ASSERT_FALSE(defaults->setObject(true, "autoConnect"));
    expected.emplace("autoConnect", true);
    EXPECT_EQ(UserDefaults::create(kSuite)->dictionaryRepresentation(), expected);
  }
  fs::permissions(dotfiles_, fs::perms::owner_all);
}

TEST_F(UserDefaultsTest, AnEarlierKeptCopyIsNeverWrittenOver) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  for (const char* damage : {"first damage", "second damage", "third damage"}) {
    std::ofstream(path_, std::ios::trunc) << damage;
    UserDefaults::create(kSuite)->setObject(true, "autoConnect");
  }
  EXPECT_EQ(platform::readFile(path_ + ".unreadable"), "first damage");
  EXPECT_EQ(platform::readFile(path_ + ".unreadable.2"), "second damage");
  EXPECT_EQ(platform::readFile(path_ + ".unreadable.3"), "third damage");
  EXPECT_EQ(UserDefaults::create(kSuite)->boolForKey("autoConnect"), true);
}

using platform::testing::OutOfDescriptors;

// A read that fails for want of a descriptor says nothing about the file: what it holds
// is neither kept aside nor written over with what this process alone knows, and the
// first write after a read succeeds merges as usual.
TEST_F(UserDefaultsTest, AFailedReadKeepsTheValuesReadLastAndWritesNothingUntilItReads) {
  const PropertyValue::Dictionary good{{"vpnName", "home"},
                                       {"trustedNetworks", PropertyValue::Array{"Cafe"}}};
  const PropertyValue::Dictionary rewritten{{"vpnName", "office"},
                                            {"trustedNetworks", PropertyValue::Array{"Cafe"}}};
  const std::string expectedLine =
      "UserDefaults: " + path_ +
      " cannot be read now (Too many open files); the values read last are kept, and it is "
      "not written until it reads";
  struct Case {
    const char* name;
    bool failsAtStart;  // else at the re-read of a file another process rewrote
  };
  for (const Case& c : {Case{"the first read", true}, Case{"a re-read", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_ / "Library");
    ASSERT_FALSE(UserDefaults::create(kSuite)->setObject("home", "vpnName"));
    ASSERT_FALSE(
        UserDefaults::create(kSuite)->setObject(PropertyValue::Array{"Cafe"}, "trustedNetworks"));
    std::shared_ptr<UserDefaults> defaults;
    if (!c.failsAtStart) {
      defaults = createRetrying();
      inAnotherProcess([] { UserDefaults::create(kSuite)->setObject("office", "vpnName"); });
    }
    const auto bytes = platform::readFile(path_);
    ASSERT_TRUE(bytes);

    platform::LogCapture log;
    PropertyValue::Dictionary answered = c.failsAtStart ? PropertyValue::Dictionary{} : good;
    {
      const OutOfDescriptors outOfDescriptors;
      if (c.failsAtStart) defaults = createRetrying();
      EXPECT_FALSE(defaults->setObject(true, "autoConnect"));
      EXPECT_FALSE(defaults->setObject(600, "ipChangePeriod"));
    }
    answered.emplace("autoConnect", true);
    answered.emplace("ipChangePeriod", 600);
    EXPECT_EQ(defaults->dictionaryRepresentation(), answered);
    EXPECT_EQ(platform::readFile(path_), bytes) << "nothing is written";
    EXPECT_FALSE(std::filesystem::exists(path_ + ".unreadable"));
    EXPECT_EQ(log.lines(), std::vector<std::string>(c.failsAtStart ? 3 : 2, expectedLine));

    EXPECT_TRUE(defaults->synchronize());
    PropertyValue::Dictionary merged = c.failsAtStart ? good : rewritten;
    merged.emplace("autoConnect", true);
    merged.emplace("ipChangePeriod", 600);
    EXPECT_EQ(defaults->dictionaryRepresentation(), merged);
    EXPECT_EQ(platform::PropertyList::readFile(path_), PropertyValue(merged));
  }
}

// While alive, the process's logger (Logger::global()) records what it is asked to write.
class ScopedRecordingLogger {
 public:
  ScopedRecordingLogger() { platform::Logger::setGlobal(recorder_); }
  ~ScopedRecordingLogger() { platform::Logger::setGlobal(previous_); }
  ScopedRecordingLogger(const ScopedRecordingLogger&) = delete;
  ScopedRecordingLogger& operator=(const ScopedRecordingLogger&) = delete;

  std::vector<std::string> messages() const { return recorder_->messages(); }

 private:
  const std::shared_ptr<platform::Logger> previous_ = platform::Logger::global();
  const std::shared_ptr<platform::RecordingLogger> recorder_ =
      std::make_shared<platform::RecordingLogger>();
};

// A change that cannot be written yet, because the file cannot be read or because the
// write fails, is answered at once and said in the process's log; it reaches the file by
// whatever writes first once the file can be written again (a retry on the store's own
// clock, the next change, a re-read, the store's end at a quit), which is said too. A
// retry that fails logs nothing and tries again.
TEST_F(UserDefaultsTest, AChangeThatCannotBeWrittenYetIsWrittenOnceItCanBe) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<UserDefaults>&)> writeNext;
  };
  const Case cases[] = {
      {"synchronize", [](auto& defaults) { EXPECT_TRUE(defaults->synchronize()); }},
      {"the next change", [](auto& defaults) { EXPECT_FALSE(defaults->setObject(1, "runs")); }},
      {"the store's end", [](auto& defaults) { defaults.reset(); }},
      {"a retry",
       [this](auto&) {
         clock_->advance(UserDefaults::kRetryInterval - std::chrono::nanoseconds(1));
         retryQueue_->drain();
         EXPECT_FALSE(UserDefaults::create(kSuite)->objectForKey("autoConnect")) << "not yet";
         retryNow();
       }},
      {"a retry after retries that failed",
       [this](auto&) {
         {
           const platform::LogCapture quiet;
           const OutOfDescriptors outOfDescriptors;
           for (int retry = 0; retry < 3; ++retry) retryNow();
           EXPECT_TRUE(quiet.lines().empty());
         }
         EXPECT_FALSE(UserDefaults::create(kSuite)->objectForKey("autoConnect")) << "not yet";
         retryNow();
       }},
  };
  for (const Case& c : cases) {
    for (const bool anotherProcessWrote : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (anotherProcessWrote ? ", the file unreadable" : ", the write failing"));
      std::filesystem::remove_all(home_ / "Library");
      ASSERT_FALSE(UserDefaults::create(kSuite)->setObject("home", "vpnName"));
      auto defaults = createRetrying();
      if (anotherProcessWrote) {
        inAnotherProcess([] { UserDefaults::create(kSuite)->setObject("office", "vpnName"); });
      }

      const ScopedRecordingLogger log;
      {
        const platform::LogCapture unreadable;
        const OutOfDescriptors outOfDescriptors;
        // Changed twice while it waits, it is said to wait once.
        EXPECT_FALSE(defaults->setObject(false, "autoConnect"));
        EXPECT_FALSE(defaults->setObject(true, "autoConnect"));
        EXPECT_FALSE(defaults->removeObjectForKey("vpnName"));
      }
      const std::string once = anotherProcessWrote ? " reads" : " can be written";
      std::vector<std::string> said{
          "UserDefaults: autoConnect could not be stored yet; it is written once " + path_ + once,
          "UserDefaults: vpnName could not be stored yet; it is written once " + path_ + once};
      EXPECT_EQ(log.messages(), said);
      EXPECT_EQ(defaults->boolForKey("autoConnect"), true);
      EXPECT_FALSE(defaults->objectForKey("vpnName"));
      EXPECT_EQ(clock_->pendingCount(), 1u) << "one retry, however many changes wait";

      c.writeNext(defaults);
      const auto restarted = UserDefaults::create(kSuite);
      EXPECT_EQ(restarted->boolForKey("autoConnect"), true);
      EXPECT_FALSE(restarted->objectForKey("vpnName"));
      said.push_back("UserDefaults: autoConnect is stored in " + path_ + " now");
      said.push_back("UserDefaults: vpnName is stored in " + path_ + " now");
      EXPECT_EQ(log.messages(), said);
      retryNow();
      EXPECT_EQ(clock_->pendingCount(), 0u) << "no retry once everything is written";
    }
  }
}

TEST_F(UserDefaultsTest, FailedWriteIsKeptAndRetriedBySynchronize) {
  const std::string blocked = home_ / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  const auto defaults =
      UserDefaults::createWithPath(blocked + "/Preferences/suite.plist", retryQueue_);
  defaults->setObject(true, "autoConnect");
  EXPECT_EQ(defaults->boolForKey("autoConnect"), true);
  EXPECT_FALSE(defaults->synchronize());

  ASSERT_EQ(::unlink(blocked.c_str()), 0);
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(UserDefaults::createWithPath(defaults->path())->boolForKey("autoConnect"), true);
}

// Every string the agent can hold: whatever a Wi-Fi network or a server may name.
const std::pair<const char*, std::string> kStringsTheAgentHolds[] = {
    {"C0 controls",
     "Cafe\x01"
     "Bad\x02\x1F"},
    {"an escape sequence", "vpn\x1B[2J"},
    {"DEL",
     "a\x7F"
     "b"},
    {"tab and line ends", "a\tb\nc\rd"},
    {"U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBF"},
    {"a C1 control",
     "a\xC2\x85"
     "b"},
    {"beyond the BMP", "\xF0\x9F\x98\x80 \xF0\x90\x80\x80"},
    {"XML markup", "<key>&amp;</key>"},
    {"empty", ""},
};

// Each string as a key and as a value, alone and nested in an array and a dictionary.
PropertyValue::Dictionary everyStringTheAgentHolds() {
  PropertyValue::Dictionary values;
  PropertyValue::Array all;
  PropertyValue::Dictionary nested;
  for (const auto& [name, text] : kStringsTheAgentHolds) {
    values.emplace(name, text);
    values.emplace("key " + text, name);
    all.emplace_back(text);
    nested.emplace(text, PropertyValue::Array{text});
  }
  values.emplace("trustedNetworks", std::move(all));
  values.emplace("jsUserSettings", std::move(nested));
  return values;
}

TEST_F(UserDefaultsTest, EveryStringTheAgentHoldsReadsBackEqualAfterARestart) {
  const PropertyValue::Dictionary expected = everyStringTheAgentHolds();
  {
    const auto defaults = UserDefaults::create(kSuite);
    for (const auto& [key, value] : expected) {
      EXPECT_FALSE(defaults->setObject(value, key)) << key;
    }
    EXPECT_EQ(defaults->dictionaryRepresentation(), expected);
  }
  const auto restarted = UserDefaults::create(kSuite);
  EXPECT_EQ(restarted->dictionaryRepresentation(), expected);
  for (const auto& [name, text] : kStringsTheAgentHolds) {
    EXPECT_EQ(restarted->stringForKey(name), text) << name;
  }
}

// The absolute path of `program` on PATH; nothing when it is not installed.
std::optional<std::string> installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && folder[0] == '/' && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The main application reads the suite with the platform's own reader: Python's is
// another standard one. It reads the file and writes what it read back, so every string
// is compared as that reader saw it.
TEST_F(UserDefaultsTest, AStandardReaderReadsEveryStringAsStored) {
  const auto python = installed("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed, so no standard reader to check with";
  const PropertyValue::Dictionary expected = everyStringTheAgentHolds();
  const auto defaults = UserDefaults::create(kSuite);
  for (const auto& [key, value] : expected) ASSERT_FALSE(defaults->setObject(value, key));

  const std::string copy = home_ / "as-read.plist";
  const auto result = platform::ProcessRunner().run(
      *python,
      {"-c",
       "import plistlib, sys\n"
       "with open(sys.argv[1], 'rb') as f: value = plistlib.load(f)\n"
       "with open(sys.argv[2], 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)\n",
       path_, copy},
      std::chrono::seconds(60), platform::ProcessRunner::Output::kCombined);
  ASSERT_TRUE(result.succeeded()) << result.output;
  EXPECT_EQ(platform::PropertyList::readFile(copy), PropertyValue(expected));
}

TEST_F(UserDefaultsTest, AFileWrittenAsXmlStillReadsAndIsRewrittenAsBinaryWithEveryValue) {
  const PropertyValue::Dictionary earlier{
      {"autoConnect", true},
      {"ipChangePeriod", 3600},
      {"installTime", PropertyValue::Date(std::chrono::seconds(1'700'000'000))},
      {"context", PropertyValue::Data{0, 1, 0xFF}},
      {"vpnName", "Caf\xC3\xA9 <&>"},
      {"trustedNetworks", PropertyValue::Array{"home", "a\tb"}},
      {"jsUserSettings", PropertyValue::Dictionary{{"ConnectionMode", "optimal"}}},
  };
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  ASSERT_FALSE(
      platform::PropertyList::writeFile(path_, earlier, platform::PropertyList::Format::Xml, 0600));
  const auto defaults = UserDefaults::create(kSuite);
  EXPECT_EQ(defaults->dictionaryRepresentation(), earlier);

  ASSERT_FALSE(
      defaults->setObject("Cafe\x01"
                          "Bad",
                          "lastNetwork"));
  const auto bytes = platform::readFile(path_);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
  PropertyValue::Dictionary now = earlier;
  now.emplace("lastNetwork",
              "Cafe\x01"
              "Bad");
  EXPECT_EQ(UserDefaults::create(kSuite)->dictionaryRepresentation(), now);
}

// What no form carries is refused whole, with an error for the caller: the stored
// value, every other key and the file stay as they were.
TEST_F(UserDefaultsTest, AValueNoFormatCarriesIsRefusedAndEverythingStoredStays) {
  const auto defaults = UserDefaults::create(kSuite);
  ASSERT_FALSE(defaults->setObject("vyrtulnet-local", "vpnName"));
  ASSERT_FALSE(defaults->setObject(PropertyValue::Array{"home", "Cafe\x01"}, "trustedNetworks"));
  const auto stored = defaults->dictionaryRepresentation();
  const auto bytes = platform::readFile(path_);
  ASSERT_TRUE(bytes);

  const std::pair<const char*, std::string> refused[] = {
      {"a zero byte", std::string("ev\0il", 5)},
      {"a byte that is not UTF-8", "name\xFF"},
      {"a lone surrogate", "a\xED\xA0\x80"},
      {"an overlong form", "\xC0\xAF"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const std::pair<std::string, PropertyValue> attempts[] = {
        {"vpnName", text},
        {"trustedNetworks", PropertyValue::Array{"home", text}},
        {"jsUserSettings", PropertyValue::Dictionary{{"ok", PropertyValue::Dictionary{{text, 1}}}}},
        {text, true},
    };
    for (const auto& [key, value] : attempts) {
      platform::LogCapture log;
      const auto error = defaults->setObject(value, key);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, EILSEQ);
      EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_EQ(defaults->dictionaryRepresentation(), stored);
    EXPECT_EQ(platform::readFile(path_), bytes);
  }
  // Nothing refused holds up the writes that follow.
  ASSERT_FALSE(defaults->setObject(true, "autoConnect"));
  auto expected = stored;
  expected.emplace("autoConnect", true);
  EXPECT_EQ(UserDefaults::create(kSuite)->dictionaryRepresentation(), expected);
}

// A writer refuses what its reader would refuse: a file over kMaxFileBytes would be kept
// aside at the next start, and every value in it with it.
TEST_F(UserDefaultsTest, AValueThatMakesTheFileTooLargeToReadIsRefusedAndEverythingStoredStays) {
  const auto defaults = UserDefaults::create(kSuite);
  ASSERT_FALSE(defaults->setObject("vyrtulnet-local", "vpnName"));
  ASSERT_FALSE(defaults->setObject(PropertyValue::Array{"home"}, "trustedNetworks"));
  ASSERT_FALSE(defaults->setObject(PropertyValue::Data(2 * 1024 * 1024), "context"));
  const auto stored = defaults->dictionaryRepresentation();
  const auto bytes = platform::readFile(path_);
  ASSERT_TRUE(bytes);

  const std::string fiveMegabytes(5 * 1024 * 1024, 'x');
  const std::pair<std::string, PropertyValue> refused[] = {
      {"jsUserSettings", fiveMegabytes},
      {"vpnName", fiveMegabytes},
      {"trustedNetworks", PropertyValue::Array{"home", fiveMegabytes}},
      // Small enough alone, too large with what is stored.
      {"lastNetwork", PropertyValue::Data(3 * 1024 * 1024)},
  };
  for (const auto& [key, value] : refused) {
    SCOPED_TRACE(key);
    platform::LogCapture log;
    const auto error = defaults->setObject(value, key);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, EFBIG);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"UserDefaults: " + key + " would make " + path_ +
                                       " larger than 4194304 bytes, so it "
                                       "is not stored"});
    EXPECT_EQ(defaults->dictionaryRepresentation(), stored);
    EXPECT_TRUE(platform::readFile(path_) == bytes) << "the file is not written";
  }
  // Refused while the file cannot be written either: the caller learns of it all the same.
  const std::string blocked = home_ / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  const auto unwritable = UserDefaults::createWithPath(blocked + "/Preferences/suite.plist");
  ASSERT_TRUE(unwritable->setObject(fiveMegabytes, "vpnName"));
  EXPECT_TRUE(unwritable->dictionaryRepresentation().empty());

  // Nothing refused holds up the writes that follow, and a restart reads every value.
  ASSERT_FALSE(defaults->setObject(true, "autoConnect"));
  auto expected = stored;
  expected.emplace("autoConnect", true);
  EXPECT_EQ(UserDefaults::create(kSuite)->dictionaryRepresentation(), expected);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".unreadable"));
}

// Changes made while the file could not be read were measured against what this process
// knew; merged with what another process wrote since, those that no longer fit are
// refused and logged, in the process's log too, and the others are written. Every later
// change is judged on its own.
TEST_F(UserDefaultsTest, HeldChangesThatNoLongerFitAreRefusedAndTheOthersWritten) {
  struct Case {
    const char* name;
    std::function<void(UserDefaults&)> writeNext;
  };
  const Case cases[] = {
      {"a later switch",
       [](UserDefaults& defaults) { EXPECT_FALSE(defaults.setObject(true, "autoConnect")); }},
      {"synchronize",
       [](UserDefaults& defaults) {
         EXPECT_TRUE(defaults.synchronize());
         EXPECT_FALSE(defaults.setObject(true, "autoConnect"));
       }},
      {"a retry",
       [this](UserDefaults& defaults) {
         retryNow();
         EXPECT_FALSE(defaults.setObject(true, "autoConnect"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_ / "Library");
    ASSERT_FALSE(UserDefaults::create(kSuite)->setObject("home", "vpnName"));
    const auto defaults = createRetrying();
    inAnotherProcess([] {
      UserDefaults::create(kSuite)->setObject(PropertyValue::Data(2 * 1024 * 1024), "lastNetwork");
    });
    {
      const platform::LogCapture unreadable;
      const OutOfDescriptors outOfDescriptors;
      EXPECT_FALSE(defaults->setObject(PropertyValue::Data(3 * 1024 * 1024), "context"));
      EXPECT_FALSE(defaults->setObject(PropertyValue::Array{"home", "Cafe"}, "trustedNetworks"));
    }

    platform::LogCapture log;
    const ScopedRecordingLogger processLog;
    c.writeNext(*defaults);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"UserDefaults: context would make " + path_ +
                                       " larger than 4194304 bytes, so it is not stored"});
    EXPECT_EQ(processLog.messages(),
              (std::vector<std::string>{
                  "UserDefaults: context could not be stored: beside what another process stored "
                  "since, it would make " +
                      path_ + " larger than 4194304 bytes",
                  "UserDefaults: trustedNetworks is stored in " + path_ + " now"}));
    const PropertyValue::Dictionary expected{
        {"vpnName", "home"},
        {"lastNetwork", PropertyValue::Data(2 * 1024 * 1024)},
        {"trustedNetworks", PropertyValue::Array{"home", "Cafe"}},
        {"autoConnect", true}};
    // Not EXPECT_EQ: a failure would print megabytes.
    EXPECT_TRUE(defaults->dictionaryRepresentation() == expected);
    EXPECT_TRUE(UserDefaults::create(kSuite)->dictionaryRepresentation() == expected);
  }
}

// The writer's limit is the reader's, to the byte.
TEST_F(UserDefaultsTest, AFileOfExactlyTheLimitIsWrittenAndReadBack) {
  const auto fileSize = [](std::size_t dataSize) {
    return platform::PropertyList::serialize(
               PropertyValue::Dictionary{{"context", PropertyValue::Data(dataSize)}},
               platform::PropertyList::Format::Binary)
        ->size();
  };
  const std::size_t trial = UserDefaults::kMaxFileBytes - 1024;
  const std::size_t largest = trial + UserDefaults::kMaxFileBytes - fileSize(trial);
  ASSERT_EQ(fileSize(largest), UserDefaults::kMaxFileBytes);

  const auto defaults = UserDefaults::create(kSuite);
  EXPECT_TRUE(defaults->setObject(PropertyValue::Data(largest + 1), "context"));
  EXPECT_FALSE(defaults->setObject(PropertyValue::Data(largest), "context"));
  EXPECT_EQ(UserDefaults::create(kSuite)->dataForKey("context"), PropertyValue::Data(largest));
}

TEST_F(UserDefaultsTest, LeftoversOfWritesThatEndedAreRemovedAtStart) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  const std::string stale = path_ + ".tmp." + std::to_string(ended) + ".42";
  const std::string underway = path_ + ".tmp." + std::to_string(::getppid()) + ".43";
  std::ofstream(stale) << "<plist><dict>";
  std::ofstream(underway) << "<plist><dict>";

  UserDefaults::create(kSuite);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(underway));
}

TEST_F(UserDefaultsTest, SuiteNamesThatAreNotGroupIdentifiersHaveNoSettings) {
  for (const char* name : {"", "..", "../etc", "a/b", "with space"}) {
    EXPECT_FALSE(UserDefaults::create(name)) << name;
  }
}

}  // namespace
