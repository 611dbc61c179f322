/*
 * Exercises KeyValueStoreKeyStore on files under a temporary root. Keys outlive the store object,
 * and the file is private and shows no key or server name. A new store is written at once, and a
 * file opened with other parameters or altered in any way does not open. Opening bundles the
 * parameters of create so that each case can change just one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/frameworks/QMX2KeyValueStore/KeyValueStoreKeyStore.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::frameworks::qmx2keyvaluestore {
namespace {

using qmx2core::ClientKey;

constexpr const char* kGroup = "TEAM.group.example.store";
const Uuid kInstallation(Uuid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
const Uuid kHardware(Uuid::Bytes{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
const std::string kContext(256, 'c');
const std::string kSecretMaterial = "application-key-material-0123456";

// The defaults match the store the tests create first; changing any one field derives a different
// sealing key.
struct Opening {
  int variant = 3;
  std::string context = kContext;
  Uuid installation = kInstallation;
  Uuid hardware = kHardware;
  std::string storeIdentifier = "default";

  std::shared_ptr<KeyValueStoreKeyStore> open() const {
    return KeyValueStoreKeyStore::create(variant, kGroup, context, storeIdentifier, installation,
                                         hardware);
  }
};

class KeyValueStoreKeyStoreTest : public ::testing::Test {
 protected:
  std::string storePath() const { return *KeyValueStoreKeyStore::filePath(kGroup, "default"); }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
};

TEST_F(KeyValueStoreKeyStoreTest, KeysSurviveReopeningSealedInAPrivateFile) {
  {
    auto store = Opening{}.open();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->retrieveAppKey("server").has_value());
    store->storeAppKey(ClientKey(kSecretMaterial), "server");
    store->storeRootKey(ClientKey("root"), "server");
    store->storeAppKey(ClientKey("gone"), "other");
    // This entry is stored and removed before closing, so the reopened store must have neither an
    // app key nor a root key for "other".
    store->removeAppKey("other");
  }
  auto reopened = Opening{}.open();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->retrieveAppKey("server"), ClientKey(kSecretMaterial));
  EXPECT_EQ(reopened->retrieveRootKey("server"), ClientKey("root"));
  EXPECT_FALSE(reopened->retrieveAppKey("other").has_value());
  EXPECT_FALSE(reopened->retrieveRootKey("other").has_value());

  struct stat info {};
  ASSERT_EQ(::lstat(storePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const auto contents = readFile(storePath());
  ASSERT_TRUE(contents.has_value());
  // The file bytes contain neither the key material nor the server name, because the whole entry
  // map is sealed.
  EXPECT_EQ(contents->find(kSecretMaterial), std::string::npos);
  EXPECT_EQ(contents->find("server"), std::string::npos);
}

TEST_F(KeyValueStoreKeyStoreTest, ANewStoreIsWrittenAtOnceOrDoesNotOpen) {
  // Opening creates and writes the file even though nothing is stored yet.
  ASSERT_NE(Opening{}.open(), nullptr);
  struct stat info {};
  ASSERT_EQ(::lstat(storePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The empty store just written opens again.
  EXPECT_NE(Opening{}.open(), nullptr);

  // A container that cannot keep the file: the caller learns it now.
  ASSERT_EQ(::unlink(storePath().c_str()), 0);
  const std::string container = storePath().substr(0, storePath().rfind('/'));
  // With the file gone and the folder not writable, create finds a missing file whose first write
  // fails.
  ASSERT_EQ(::chmod(container.c_str(), 0500), 0);
  // Root writes anywhere: the check only means something for other users.
  if (::access(container.c_str(), W_OK) != 0) {
    EXPECT_EQ(Opening{}.open(), nullptr);
  }
  ::chmod(container.c_str(), 0700);
}

TEST_F(KeyValueStoreKeyStoreTest, AFileSealedForAnyoneElseOrDamagedDoesNotOpen) {
  {
    auto store = Opening{}.open();
    ASSERT_NE(store, nullptr);
    store->storeAppKey(ClientKey(kSecretMaterial), "server");
  }
  // Every case below starts from this valid file.
  const std::string original = *readFile(storePath());
  const Uuid otherUuid(Uuid::Bytes{9});

  struct Case {
    const char* name;
    Opening opening;
    std::function<std::string(std::string)> damage;
  };
  const auto unchanged = [](std::string bytes) { return bytes; };
  const std::vector<Case> cases = {
      {"other context", {.context = std::string(256, 'd')}, unchanged},
      {"other installation", {.installation = otherUuid}, unchanged},
      {"other machine", {.hardware = otherUuid}, unchanged},
      {"other variant", {.variant = 2}, unchanged},
      {"flipped byte",
       {},
       [](std::string bytes) {
         // Flips the low bit of the middle byte, which lies inside the sealed data.
         bytes[bytes.size() / 2] ^= 1;
         return bytes;
       }},
      {"truncated", {}, [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); }},
      {"header only", {}, [](std::string bytes) { return bytes.substr(0, 4); }},
      {"foreign file", {}, [](std::string) { return std::string("<plist>not a store</plist>"); }},
      {"empty file", {}, [](std::string) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its bytes over the file and then opens with its own parameters.
    ASSERT_FALSE(writeFileAtomically(storePath(), c.damage(original), 0600).has_value());
    EXPECT_EQ(c.opening.open(), nullptr);
  }
  // Restoring the original bytes must open again, so the failures above came from the cases
  // themselves.
  ASSERT_FALSE(writeFileAtomically(storePath(), original, 0600).has_value());
  EXPECT_NE(Opening{}.open(), nullptr);
}

TEST_F(KeyValueStoreKeyStoreTest, InvalidLocationsDoNotOpen) {
  // A group name with a path step, an identifier with one and an empty context each fail before
  // any folder or file is touched.
  EXPECT_EQ(
      KeyValueStoreKeyStore::create(3, "../escape", kContext, "default", kInstallation, kHardware),
      nullptr);
  EXPECT_EQ((Opening{.storeIdentifier = "../default"}.open()), nullptr);
  EXPECT_EQ((Opening{.context = ""}.open()), nullptr);
}

}  // namespace
}  // namespace platform::frameworks::qmx2keyvaluestore
