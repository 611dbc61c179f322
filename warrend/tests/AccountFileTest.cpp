/*
 * Checks that AccountFile keeps one property-list file per user id under a temporary root. The
 * superuser's file is ConfigPlist's own, and every other uid gets config-<uid>.plist beside it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/AccountFile.h"
#include "warrend/ConfigPlist.h"

namespace warrend {
namespace {

using Dictionary = platform::PropertyValue::Dictionary;

class AccountFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is constructed before SetUp() runs, so the folder is made under the temporary root;
    // the writes below need it to exist.
    std::filesystem::create_directories(std::filesystem::path(ConfigPlist::path()).parent_path());
  }

  platform::testing::TemporaryRoot root_;
};

TEST_F(AccountFileTest, EachUserHasAFileOfItsOwnAndTheSuperuserKeepsConfigPlist) {
  EXPECT_EQ(AccountFile(0).path(), ConfigPlist::path());
  EXPECT_EQ(AccountFile(501).path(),
            root_.path() + "/Library/Application Support/VyrTulnet/config/config-501.plist");

  // Three owners each store a different value, so reading them back shows that no file is shared
  // or overwritten.
  ASSERT_EQ(AccountFile(0).write(Dictionary{{"koAccountTickets", "root's"}}), std::nullopt);
  ASSERT_EQ(AccountFile(501).write(Dictionary{{"koAccountTickets", "501's"}}), std::nullopt);
  ASSERT_EQ(AccountFile(502).write(Dictionary{{"koAccountTickets", "502's"}}), std::nullopt);

  const std::pair<uid_t, const char*> owners[] = {{0, "root's"}, {501, "501's"}, {502, "502's"}};
  for (const auto& [uid, tickets] : owners) {
    const auto stored = AccountFile(uid).read();
    ASSERT_TRUE(stored) << uid;
    EXPECT_EQ(*stored->at("koAccountTickets").asString(), tickets) << uid;
    struct stat info {};
    ASSERT_EQ(::stat(AccountFile(uid).path().c_str(), &info), 0);
    // Whichever uid it belongs to, each file has mode 0600: only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << uid;
  }
  // Reading through ConfigPlist directly finds the superuser's value, so uid 0 really uses that
  // same file.
  EXPECT_EQ(*ConfigPlist::read()->at("koAccountTickets").asString(), "root's");
  // A uid that was never written has no file, and read() gives nothing rather than an empty
  // dictionary.
  EXPECT_FALSE(AccountFile(503).read());
}

}  // namespace
}  // namespace warrend
