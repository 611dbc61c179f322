/*
 * Tests the on-disk status store. Service identifiers must be single plain file names, and a
 * status reads as Invalid unless the service is in force in the applied preferences. Only known
 * statuses are written, and reading a special file in a status file's place returns at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;

// Each test gets a fresh temporary root, so status files and preferences never carry over between
// tests.
class ConnectionStatusStoreTest : public ::testing::Test {
 protected:
  TemporaryRoot root_;
};

TEST_F(ConnectionStatusStoreTest, ServiceIdentifiersMustBePlainFileNames) {
  for (const char* good : {"5E3C1D2A-0B4F-4C7E-9A51-0123456789AB", "x", "a.b"}) {
    EXPECT_TRUE(ConnectionStatusStore::isValidServiceId(good)) << good;
  }
  // Empty, dot names, paths with slashes, an embedded NUL (the length-3 constructor keeps it) and
  // a 256-character name.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("../etc"),
        std::string("a/b"), std::string("a\0b", 3), std::string(256, 'a')}) {
    EXPECT_FALSE(ConnectionStatusStore::isValidServiceId(bad)) << bad;
    EXPECT_EQ(ConnectionStatusStore::read(bad), kConnectionInvalid);
    // write returns an error for each of them, so true means it was rejected.
    EXPECT_TRUE(ConnectionStatusStore::write(bad, kConnectionConnected));
  }
}

TEST_F(ConnectionStatusStoreTest, StatusIsInvalidUnlessTheServiceIsInForce) {
  EXPECT_FALSE(ConnectionStatusStore::write("S1", kConnectionConnected));
  EXPECT_EQ(ConnectionStatusStore::read("S1"), kConnectionInvalid);

  testing::putInForce({"S1", "S2"});
  // The status written before S1 was in force is read back once it is.
  EXPECT_EQ(ConnectionStatusStore::read("S1"), kConnectionConnected);
  EXPECT_EQ(ConnectionStatusStore::read("S2"), kConnectionDisconnected) << "never connected";

  std::ofstream(ConnectionStatusStore::folder() + "/S2") << "7";
  // Content that is no known status reads as Disconnected.
  EXPECT_EQ(ConnectionStatusStore::read("S2"), kConnectionDisconnected) << "not a status";
  EXPECT_TRUE(ConnectionStatusStore::write("S2", kConnectionInvalid));
  // Invalid, and a value outside the known statuses, are both refused.
  EXPECT_TRUE(ConnectionStatusStore::write("S2", 4));

  testing::putInForce({"S2"});
  // S1's file still holds Connected, but S1 is no longer in force.
  EXPECT_EQ(ConnectionStatusStore::read("S1"), kConnectionInvalid) << "removed while connected";
}

TEST_F(ConnectionStatusStoreTest, AFifoOrAnEndlessDeviceInAStatusFilesPlaceReadsAtOnce) {
  testing::putInForce({"S1", "S2"});
  ASSERT_FALSE(ConnectionStatusStore::write("S1", kConnectionConnected));
  ASSERT_FALSE(ConnectionStatusStore::write("S2", kConnectionConnected));
  const std::string fifo = ConnectionStatusStore::folder() + "/S1";
  const std::string device = ConnectionStatusStore::folder() + "/S2";
  std::filesystem::remove(fifo);
  std::filesystem::remove(device);
  // Opening a FIFO waits for a writer; reading the device never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", device);
  // Both reads return at once, falling back to Disconnected.
  EXPECT_EQ(ConnectionStatusStore::read("S1"), kConnectionDisconnected);
  EXPECT_EQ(ConnectionStatusStore::read("S2"), kConnectionDisconnected);
}

}  // namespace
}  // namespace platform::netconfig
