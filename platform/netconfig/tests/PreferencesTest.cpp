/*
 * Tests Preferences sessions, each under the fixture's own temporary root. Values set in a session
 * stay in the session until commit() writes the whole set as an XML property list with mode 0644.
 * A commit fails with kStaleCode when another session has committed since this one read the store.
 * An unreadable, FIFO or oversized store keeps a session from opening. apply() puts what is
 * stored, not a session's uncommitted edits, into the in-force file, and a FolderWatcher on its
 * folder sees that happen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/netconfig/FolderWatcher.h"
#include "platform/netconfig/Preferences.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;

class PreferencesTest : public ::testing::Test {
 protected:
  // Lives for the whole test, so storePath() and inForcePath() point inside it.
  TemporaryRoot root_;
};

TEST_F(PreferencesTest, CommittedValuesAreStoredAsAnXmlPropertyListUnderTheRoot) {
  auto session = Preferences::create("warrend");
  ASSERT_TRUE(session);
  // A key never set answers nullptr rather than an empty value.
  EXPECT_EQ(session->value("Sets"), nullptr);
  // An empty PropertyValue is refused, and setValue answers false.
  EXPECT_FALSE(session->setValue("Empty", PropertyValue()));
  ASSERT_TRUE(session->setValue("Sets", PropertyValue::Dictionary{{"A", 1}}));
  ASSERT_TRUE(session->setValue("Flag", true));
  ASSERT_EQ(*session->value("Flag"), PropertyValue(true));
  // commit() answers an error only on failure, so false means the file was written.
  ASSERT_FALSE(session->commit());

  EXPECT_EQ(Preferences::storePath(),
            root_ / "Library/Preferences/SystemConfiguration/preferences.plist");
  const auto bytes = readFile(Preferences::storePath());
  ASSERT_TRUE(bytes);
  // rfind at position 0 is a starts-with test for the XML declaration.
  EXPECT_EQ(bytes->rfind("<?xml", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(Preferences::storePath().c_str(), &info), 0);
  // Only the permission bits are compared, masking off the file-type bits of st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A new session reads the committed file, not the first session's memory.
  const auto reread = Preferences::create("agent");
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread->value("Sets"), PropertyValue(PropertyValue::Dictionary{{"A", 1}}));
  EXPECT_EQ(*reread->value("Flag"), PropertyValue(true));
}

// Both sessions read the store before either commits, so only the first commit can succeed.
TEST_F(PreferencesTest, CommitFailsWhenAnotherWriterCommittedSinceTheSessionRead) {
  auto first = Preferences::create("first");
  auto second = Preferences::create("second");
  first->setValue("Owner", "first");
  second->setValue("Owner", "second");
  ASSERT_FALSE(first->commit());

  const auto stale = second->commit();
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->domain, Preferences::kErrorDomain);
  EXPECT_EQ(stale->code, Preferences::kStaleCode);
  // The stale commit wrote nothing, and the first session's value is what a new session reads.
  EXPECT_EQ(*Preferences::create("check")->value("Owner"), PropertyValue("first"));

  // The session that committed may go on committing; a fresh one may too.
  first->setValue("Owner", "first again");
  EXPECT_FALSE(first->commit());
  auto fresh = Preferences::create("fresh");
  fresh->setValue("Owner", "fresh");
  // The fresh session read the store after the earlier commits, so it is not stale.
  EXPECT_FALSE(fresh->commit());
}

TEST_F(PreferencesTest, UnchangedSessionCommitsNothingAndUnreadableStoreOpensNoSession) {
  // A session with no setValue call commits successfully without creating any file.
  ASSERT_FALSE(Preferences::create("idle")->commit());
  EXPECT_FALSE(readFile(Preferences::storePath()));

  std::filesystem::create_directories(root_ / "Library/Preferences/SystemConfiguration");
  // The folder must exist first, or ofstream could not create the file.
  std::ofstream(Preferences::storePath()) << "not a property list";
  EXPECT_FALSE(Preferences::create("broken"));
}

TEST_F(PreferencesTest, AFifoOrAnOversizedFileInThePreferencesPlaceIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(root_ / "Library/Preferences/SystemConfiguration");
  // The in-force file's folder is created separately because the test does not assume it is the
  // store's folder.
  std::filesystem::create_directories(
      std::filesystem::path(Preferences::inForcePath()).parent_path());
  for (const std::string& path : {Preferences::storePath(), Preferences::inForcePath()}) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  }
  // Opening either FIFO for reading would wait for a writer that never comes.
  EXPECT_FALSE(Preferences::create("fifo"));
  // With a FIFO in the in-force place, inForce() answers an empty dictionary instead of blocking.
  EXPECT_TRUE(Preferences::inForce().empty());

  // Each FIFO is removed first; otherwise ofstream would open the FIFO and wait for a reader.
  for (const std::string& path : {Preferences::storePath(), Preferences::inForcePath()}) {
    std::filesystem::remove(path);
    // The run of kMaxFileBytes characters alone reaches the limit, so the wrapper puts the file
    // over it.
    std::ofstream(path) << "<plist version=\"1.0\"><dict><key>k</key><string>"
                        << std::string(Preferences::kMaxFileBytes, 'x')
                        << "</string></dict></plist>";
  }
  EXPECT_FALSE(Preferences::create("oversized"));
  EXPECT_TRUE(Preferences::inForce().empty());
}

TEST_F(PreferencesTest, ApplyPutsTheStoredValuesInForceAndTellsWatchers) {
  testing::Arrivals<std::string> seen;
  const std::filesystem::path inForce = Preferences::inForcePath();
  // The watcher is created before anything is committed, so it sees the in-force file change.
  const auto watcher = FolderWatcher::create({inForce.parent_path().string()},
                                             [&](const std::string&, const std::string& name) {
                                               // Other files changing in the same folder are
                                               // ignored.
                                               if (name == inForce.filename()) seen.add(name);
                                             });
  ASSERT_TRUE(watcher) << watcher.error().fullDescription();

  auto session = Preferences::create("warrend");
  session->setValue("NetworkServices", PropertyValue::Dictionary{{"ID", "stored"}});
  ASSERT_FALSE(session->commit());
  EXPECT_EQ(Preferences::inForce().at("NetworkServices"),
            PropertyValue(PropertyValue::Dictionary{{"ID", "stored"}}))
      << "before any apply the stored values are in force";

  // Pending is only set in the session, not committed, so apply() must leave it out.
  session->setValue("Pending", "not committed");
  ASSERT_FALSE(session->apply());
  // A non-empty result shows the watcher reported the in-force file after apply().
  EXPECT_FALSE(seen.waitFor(1).empty());
  const auto applied = Preferences::inForce();
  EXPECT_TRUE(applied.contains("NetworkServices"));
  EXPECT_FALSE(applied.contains("Pending")) << "apply puts what is stored in force";

  // Committed but not applied: still not in force.
  ASSERT_FALSE(session->commit());
  EXPECT_FALSE(Preferences::inForce().contains("Pending"));
}

}  // namespace
}  // namespace platform::netconfig
