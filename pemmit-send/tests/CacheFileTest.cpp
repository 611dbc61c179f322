/*
 * Tests pemmit_load, pemmit_save and pemmit_remove in a fresh temporary folder per test: load
 * fills an envelope from the file, and save writes through a ".tmp" twin that is then renamed into
 * place. log_ captures the system log, so the tests also check which lines each call writes, or
 * that it writes none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "pemmit-send/CacheFile.h"
#include "pemmit-send/tests/TestFiles.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace pemmit {
namespace {

namespace fs = std::filesystem;
using platform::readFile;
using testing::writeFile;

// The same 524,288 bytes that a max_size of 0 selects, far above any sample's size.
constexpr std::size_t kLimit = 0x80000;
const std::string kParseFailure = "pemmit_load: Pemmit::Envelope::ParseFromString() failed.";

// The guid shows which envelope a load left behind: the one passed in or the one read from the
// file.
proto::Envelope sample(const std::string& guid) {
  proto::Envelope envelope;
  proto::Record* record = envelope.add_record();
  record->mutable_identity()->set_guid(guid);
  record->add_event()->set_time(7);
  return envelope;
}

class CacheFileTest : public ::testing::Test {
 protected:
  const platform::testing::TemporaryDirectory root_;
  // The config folder does not exist until a save or the test makes it.
  const std::string cache_ = root_ / "config/pemmit.cache";
  platform::LogCapture log_;
};

TEST_F(CacheFileTest, LoadingAMissingFileFailsQuietlyAndLeavesTheEnvelope) {
  proto::Envelope envelope = sample("kept");
  EXPECT_FALSE(pemmit_load(cache_, kLimit, &envelope));
  EXPECT_EQ(envelope.record(0).identity().guid(), "kept");
  EXPECT_TRUE(log_.lines().empty());
}

// Loading replaces what the envelope held: the sample's record is gone even though the file gave
// nothing.
TEST_F(CacheFileTest, AnEmptyFileIsAnEmptyEnvelope) {
  writeFile(cache_, "");
  proto::Envelope envelope = sample("old");
  EXPECT_TRUE(pemmit_load(cache_, kLimit, &envelope));
  EXPECT_EQ(envelope.record_size(), 0);
}

TEST_F(CacheFileTest, AnUnparsableFileIsLoggedAndKeepsWhatWasReadBeforeTheFault) {
  const std::string whole = sample("first").SerializeAsString();
  writeFile(cache_, whole + "\x0A\x7F\x01");  // a second record cut short
  proto::Envelope envelope;
  EXPECT_FALSE(pemmit_load(cache_, kLimit, &envelope));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{kParseFailure});
  // At least one record, since the test does not pin down how much of the cut record survives.
  ASSERT_GE(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).identity().guid(), "first");
}

TEST_F(CacheFileTest, APartOfTheFaultThatCouldNotBeReadBackIsNotKept) {
  // The second record's event opens an unknown group that never ends.
  const std::string cut = "\x0A\x05\x12\x03\x33\x08\x01";
  writeFile(cache_, sample("first").SerializeAsString() + cut);
  proto::Envelope envelope;
  EXPECT_FALSE(pemmit_load(cache_, kLimit, &envelope));
  ASSERT_EQ(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).identity().guid(), "first");

  // The same cut among the envelope's own fields.
  writeFile(cache_, sample("first").SerializeAsString() + "\x33\x08\x01");
  EXPECT_FALSE(pemmit_load(cache_, kLimit, &envelope));
  // After a failed load the envelope must still serialize to bytes that parse; getting one record
  // back also shows the second load did not add to the record the first load left.
  proto::Envelope readBack;
  EXPECT_TRUE(readBack.ParseFromString(envelope.SerializeAsString()));
  EXPECT_EQ(readBack.record_size(), 1);
}

TEST_F(CacheFileTest, OnlyARegularFileWithinTheLimitIsReadAndNothingIsWaitedOn) {
  const std::string bytes = sample("real").SerializeAsString();
  const std::string real = root_ / "real.cache";
  writeFile(real, bytes);
  fs::create_directories(fs::path(cache_).parent_path());

  // Each case puts one kind of entry at the cache path, and only a regular file no larger than the
  // limit loads; the FIFO and /dev/zero cases would hang the test if load opened and read them as
  // plain files, since opening a FIFO for reading waits for a writer and /dev/zero never ends.
  const struct {
    const char* name;
    std::function<void()> place;
    std::size_t limit;
    bool loads;
  } cases[] = {
      {"file at the limit", [&] { writeFile(cache_, bytes); }, bytes.size(), true},
      {"file over the limit", [&] { writeFile(cache_, bytes); }, bytes.size() - 1, false},
      {"link to a cache", [&] { fs::create_symlink(real, cache_); }, kLimit, false},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", cache_); }, kLimit,
       false},
      {"FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(cache_.c_str(), 0600), 0); }, kLimit,
       false},
      {"folder", [&] { fs::create_directory(cache_); }, kLimit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a link removes only the link, so real.cache is still there for the next case.
    fs::remove(cache_);
    c.place();
    proto::Envelope envelope = sample("kept");
    EXPECT_EQ(pemmit_load(cache_, c.limit, &envelope), c.loads);
    // A refused entry leaves the "kept" record untouched.
    EXPECT_EQ(envelope.record(0).identity().guid(), c.loads ? "real" : "kept");
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CacheFileTest, SaveMakesTheFoldersAndAPrivateFileThatLoadsBack) {
  // With the umask cleared, the modes checked below are exactly the ones save asks for: 0755 for
  // folders and 0600 for the file.
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(pemmit_save(cache_, sample("saved")));
  ::umask(previous);

  EXPECT_EQ(fs::status(fs::path(root_.path()) / "config").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(cache_).permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(cache_ + ".tmp"));
  proto::Envelope loaded;
  ASSERT_TRUE(pemmit_load(cache_, kLimit, &loaded));
  EXPECT_EQ(loaded.SerializeAsString(), sample("saved").SerializeAsString());

  // An empty envelope is saved as an empty file.
  ASSERT_TRUE(pemmit_save(cache_, proto::Envelope()));
  EXPECT_EQ(readFile(cache_), "");
}

TEST_F(CacheFileTest, SaveNeverWritesThroughALinkInPlaceOfTheTemporaryFile) {
  const std::string victim = root_ / "victim";
  writeFile(victim, "precious");
  fs::create_directories(fs::path(root_.path()) / "config");
  // A link sits where save writes its twin; save must replace the link rather than follow it, so
  // the victim keeps its text.
  fs::create_symlink(victim, cache_ + ".tmp");

  ASSERT_TRUE(pemmit_save(cache_, sample("saved")));
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache_ + ".tmp")));
  EXPECT_FALSE(fs::is_symlink(cache_));
  EXPECT_EQ(readFile(cache_), sample("saved").SerializeAsString());
}

TEST_F(CacheFileTest, AFailedSaveLeavesThePreviousCacheAndNoTemporaryFile) {
  ASSERT_TRUE(pemmit_save(cache_, sample("previous")));
  const auto before = readFile(cache_);

  // The twin's place is taken by a folder: it can be neither removed nor created.
  fs::create_directories(cache_ + ".tmp/inside");
  EXPECT_FALSE(pemmit_save(cache_, sample("new")));
  EXPECT_EQ(readFile(cache_), before);
  fs::remove_all(cache_ + ".tmp");

  // The rename fails when the cache's own place is a folder.
  const std::string blocked = root_ / "blocked/pemmit.cache";
  fs::create_directories(blocked + "/inside");
  // The twin can be written here, but renaming it onto a non-empty folder fails, and save must
  // then delete the twin it made.
  EXPECT_FALSE(pemmit_save(blocked, sample("new")));
  EXPECT_FALSE(fs::exists(blocked + ".tmp"));
  EXPECT_TRUE(fs::is_directory(blocked));
}

TEST_F(CacheFileTest, RemoveDeletesTheFileAndToleratesItsAbsence) {
  writeFile(cache_, "x");
  pemmit_remove(cache_);
  EXPECT_FALSE(fs::exists(cache_));
  // Removing a file that is already gone must complete without throwing.
  pemmit_remove(cache_);
}

}  // namespace
}  // namespace pemmit
