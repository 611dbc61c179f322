#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Utf8.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;
using platform::PropertyValue;
using platform::UserDefaults;

namespace {

constexpr const char* kSuite = "3WQ9PLM2XC.group.com.korvel.osx";

class UserDefaultsTest : public ::testing::Test {
 protected:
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

TEST_F(UserDefaultsTest, FailedWriteIsKeptAndRetriedBySynchronize) {
  const std::string blocked = home_ / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  const auto defaults = UserDefaults::createWithPath(blocked + "/Preferences/suite.plist");
  defaults->setObject(true, "autoConnect");
  EXPECT_EQ(defaults->boolForKey("autoConnect"), true);
  EXPECT_FALSE(defaults->synchronize());

  ASSERT_EQ(::unlink(blocked.c_str()), 0);
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(UserDefaults::createWithPath(defaults->path())->boolForKey("autoConnect"), true);
}

// The file must stay readable by any standard reader, and each value read back must
// be the one stored.
TEST_F(UserDefaultsTest, AValueTheFileCannotCarryIsRefusedAndTheStoredOneKept) {
  const auto defaults = UserDefaults::create(kSuite);
  defaults->setObject("vyrtulnet-local", "vpnName");
  for (const std::string& name :
       {std::string("ev\0il", 5), std::string("vpn\x1B[2J"), std::string("vpn\x01")}) {
    platform::LogCapture log;
    defaults->setObject(name, "vpnName");
    defaults->setObject(PropertyValue::Array{name}, "trustedNetworks");
    defaults->setObject(true, name);
    EXPECT_TRUE(log.contains("UserDefaults: vpnName cannot be written to " + path_));
  }
  EXPECT_EQ(defaults->stringForKey("vpnName"), "vyrtulnet-local");
  EXPECT_FALSE(defaults->objectForKey("trustedNetworks"));
  // Nothing refused holds up the writes that follow.
  defaults->setObject(true, "autoConnect");
  EXPECT_TRUE(defaults->synchronize());
  const auto bytes = platform::readFile(path_);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(platform::isXmlText(*bytes));
  EXPECT_EQ(platform::PropertyList::readFile(path_),
            PropertyValue(
                PropertyValue::Dictionary{{"autoConnect", true}, {"vpnName", "vyrtulnet-local"}}));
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
