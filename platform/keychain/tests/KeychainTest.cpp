/*
 * Exercises the keychain through Keychain::system() and Keychain::userDefault(), each test running
 * inside a fresh TemporaryRoot with a home folder, so every file lands under that root. The
 * helpers build generic-password items and queries, identity queries by label, and access lists.
 * The tests cover file placement and modes, add, find, replace and remove, persistent references,
 * access lists, PKCS#12 import, damaged or non-regular files, and concurrent writers. Several
 * tests open a second object through Keychain::system() to show that what they check is kept in
 * the file, not in one object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::keychain {
namespace {

using platform::testing::TemporaryRoot;
using testing::TestIdentity;

// Every password gets the same accessibility so a read-back can show that the value survives
// storage.
KeychainItem password(const std::string& service, const std::string& account,
                      const std::string& data, std::optional<AccessList> access = std::nullopt) {
  KeychainItem item;
  item.service = service;
  item.account = account;
  item.data = data;
  item.accessibility = Accessibility::kAfterFirstUnlockThisDeviceOnly;
  item.access = std::move(access);
  return item;
}

// returnData false asks for the item's attributes without its secret, which the access-list test
// relies on to list an item it may not read.
KeychainQuery passwordQuery(const std::string& service, const std::string& account,
                            bool returnData = true) {
  KeychainQuery query;
  query.service = service;
  query.account = account;
  query.returnData = returnData;
  return query;
}

KeychainQuery identityQuery(const std::string& label, KeychainQuery::Limit limit) {
  KeychainQuery query;
  query.itemClass = ItemClass::kIdentity;
  query.label = label;
  query.limit = limit;
  return query;
}

// An access list labelled "test" that trusts one program; no path means the running test binary,
// while "/bin/sh" stands for some other program.
AccessList trusting(const std::optional<std::string>& path) {
  std::optional<TrustedApplication> application;
  EXPECT_EQ(TrustedApplication::create(path, application), status::kSuccess);
  return AccessList("test", {*application});
}

// Permission bits only, including setuid, setgid and sticky, so 0600 compares exactly.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// root_ is declared before keychain_, so the temporary root exists before Keychain::system() runs.
class KeychainTest : public ::testing::Test {
 protected:
  TemporaryRoot root_{{.withHome = true}};
  std::shared_ptr<Keychain> keychain_ = Keychain::system();
};

TEST_F(KeychainTest, SystemAndUserKeychainsLiveUnderTheRootAndHomeWithPrivateModes) {
  ASSERT_TRUE(keychain_);
  EXPECT_EQ(keychain_->path(), root_ / "Library/Keychains/System.keychain");
  ASSERT_EQ(keychain_->add(password("s", "a", "secret")), status::kSuccess);
  // The keychain folder and file are private to the owner whatever the umask is.
  EXPECT_EQ(modeOf(root_ / "Library/Keychains"), 0700u);
  EXPECT_EQ(modeOf(keychain_->path()), 0600u);
  // The folders above the keychains are made as any other, under the user's mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(modeOf(root_ / "Library"), 0755u & ~mask);

  const auto user = Keychain::userDefault();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->path(), root_ / "home/Library/Keychains/login.keychain");
  std::vector<KeychainItem> found;
  EXPECT_EQ(user->copyMatching(passwordQuery("s", "a"), found), status::kItemNotFound);
}

TEST_F(KeychainTest, GenericPasswordsAreAddedFoundAndRemovedByServiceAndAccount) {
  ASSERT_EQ(keychain_->add(password("svc", "svc.one", "first")), status::kSuccess);
  ASSERT_EQ(keychain_->add(password("svc", "svc.two", "second")), status::kSuccess);
  // Service plus account identify a password: a second add for the same pair is refused and
  // "first" stays stored.
  EXPECT_EQ(keychain_->add(password("svc", "svc.one", "again")), status::kDuplicateItem);

  std::vector<KeychainItem> found;
  ASSERT_EQ(keychain_->copyMatching(passwordQuery("svc", "svc.one"), found), status::kSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data, "first");
  EXPECT_EQ(found[0].accessibility, Accessibility::kAfterFirstUnlockThisDeviceOnly);

  // found is replaced by each call, so found[0] is the fresh result.
  ASSERT_EQ(keychain_->copyMatching(passwordQuery("svc", "svc.one", false), found),
            status::kSuccess);
  EXPECT_EQ(found[0].data, "") << "data only when asked for";

  EXPECT_EQ(keychain_->remove(passwordQuery("svc", "svc.one", false)), status::kSuccess);
  // After the removal the search fails and also empties found, as the next line checks.
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("svc", "svc.one"), found), status::kItemNotFound);
  EXPECT_TRUE(found.empty());
  // Removing an item that is already gone reports kItemNotFound, not success.
  EXPECT_EQ(keychain_->remove(passwordQuery("svc", "svc.one", false)), status::kItemNotFound);
  ASSERT_EQ(keychain_->copyMatching(passwordQuery("svc", "svc.two"), found), status::kSuccess);
  EXPECT_EQ(found[0].data, "second");
}

TEST_F(KeychainTest, PersistentReferencesAreUniqueAndStableAcrossOpenings) {
  std::string first, second;
  ASSERT_EQ(keychain_->add(password("s", "1", "x"), &first), status::kSuccess);
  ASSERT_EQ(keychain_->add(password("s", "2", "y"), &second), status::kSuccess);
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);

  // A new object reads the file afresh, so finding the reference here shows it was stored, not
  // just kept in memory.
  const auto reopened = Keychain::system();
  KeychainQuery byReference;
  byReference.persistentReference = second;
  byReference.returnData = true;
  std::vector<KeychainItem> found;
  ASSERT_EQ(reopened->copyMatching(byReference, found), status::kSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].account, "2");
  EXPECT_EQ(found[0].data, "y");
  EXPECT_EQ(found[0].persistentReference, second);
}

TEST_F(KeychainTest, AddOrReplaceWritesNewItemsAndReplacesInPlaceKeepingTheReference) {
  std::string reference;
  ASSERT_EQ(keychain_->add(password("s", "a", "old"), &reference), status::kSuccess);
  ASSERT_EQ(keychain_->add(password("s", "b", "other")), status::kSuccess);
  // Replacing "a" keeps its persistent reference and its first position; "c" did not exist and is
  // added at the end.
  ASSERT_EQ(keychain_->addOrReplace(password("s", "a", "new")), status::kSuccess);
  ASSERT_EQ(keychain_->addOrReplace(password("s", "c", "added")), status::kSuccess);

  std::vector<KeychainItem> found;
  KeychainQuery all = passwordQuery("s", "a");
  all.account.reset();
  // With the account cleared and limit kAll, the query matches every item of service "s"; the
  // results come in the order a, b, c.
  all.limit = KeychainQuery::Limit::kAll;
  ASSERT_EQ(keychain_->copyMatching(all, found), status::kSuccess);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].data, "new");
  EXPECT_EQ(found[0].persistentReference, reference);
  EXPECT_EQ(found[1].data, "other");
  EXPECT_EQ(found[2].data, "added");

  KeychainItem identity = password("s", "d", "x");
  identity.itemClass = ItemClass::kIdentity;
  // addOrReplace takes only generic passwords; an identity item gets kParameter.
  EXPECT_EQ(keychain_->addOrReplace(identity), status::kParameter);
}

TEST_F(KeychainTest, AccessListDecidesWhoReadsTheSecretButNotWhoSeesTheItem) {
  // Three items: one trusting this test binary, one trusting only /bin/sh, one with no access
  // list.
  ASSERT_EQ(keychain_->add(password("s", "self", "mine", trusting(std::nullopt))),
            status::kSuccess);
  ASSERT_EQ(keychain_->add(password("s", "other", "theirs", trusting("/bin/sh"))),
            status::kSuccess);
  ASSERT_EQ(keychain_->add(password("s", "open", "everyone's")), status::kSuccess);

  std::vector<KeychainItem> found;
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "self"), found), status::kSuccess);
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "open"), found), status::kSuccess);
  // The item is found but its secret is refused, and found comes back empty.
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "other"), found),
            status::kAuthorizationFailed);
  EXPECT_TRUE(found.empty());
  // Without returnData the same item is listed, so the list guards the secret, not the item's
  // existence.
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "other", false), found), status::kSuccess);

  // The list survives the file: a fresh object refuses just the same.
  EXPECT_EQ(Keychain::system()->copyMatching(passwordQuery("s", "other"), found),
            status::kAuthorizationFailed);
}

TEST_F(KeychainTest, ImportedIdentitiesAreFoundByLabelAndRemovedOneByOne) {
  const std::string archive = TestIdentity::pkcs12("client.example", "vpn-7", "pw");
  const Keychain::ImportOptions options{"pw", "title", "prompt", trusting(std::nullopt)};
  ASSERT_EQ(keychain_->importPkcs12(archive, options), status::kSuccess);
  // Importing the same archive again is no duplicate: it adds a second identity with its own
  // reference.
  ASSERT_EQ(keychain_->importPkcs12(archive, options), status::kSuccess);
  // A wrong passphrase is reported as a verification failure, not as damaged bytes.
  EXPECT_EQ(keychain_->importPkcs12(archive, {"wrong", "", "", std::nullopt}),
            status::kPkcs12VerifyFailure);

  std::vector<KeychainItem> all;
  ASSERT_EQ(keychain_->copyMatching(identityQuery("vpn-7", KeychainQuery::Limit::kAll), all),
            status::kSuccess);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].persistentReference, all[1].persistentReference);
  EXPECT_FALSE(all[0].certificate.empty());
  EXPECT_TRUE(all[0].privateKey.empty()) << "private keys never leave the keychain";

  std::vector<KeychainItem> one;
  // Limit kOne returns the first identity that kAll lists.
  ASSERT_EQ(keychain_->copyMatching(identityQuery("vpn-7", KeychainQuery::Limit::kOne), one),
            status::kSuccess);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].persistentReference, all[0].persistentReference);

  KeychainQuery firstOnly;
  firstOnly.itemClass = ItemClass::kIdentity;
  firstOnly.persistentReference = all[0].persistentReference;
  // A persistent reference removes exactly one of two identities that share a label.
  ASSERT_EQ(keychain_->remove(firstOnly), status::kSuccess);
  ASSERT_EQ(keychain_->copyMatching(identityQuery("vpn-7", KeychainQuery::Limit::kAll), one),
            status::kSuccess);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].persistentReference, all[1].persistentReference);
  EXPECT_EQ(keychain_->copyMatching(identityQuery("other", KeychainQuery::Limit::kAll), one),
            status::kItemNotFound);
}

TEST_F(KeychainTest, DamagedFileIsReportedAndNeverOverwritten) {
  // The keychain file is replaced by bytes that are no keychain before any call is made.
  std::ofstream(keychain_->path()) << "garbage";
  std::vector<KeychainItem> found;
  EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "a"), found), status::kDecode);
  // A write onto a damaged file fails with the same status instead of starting a new keychain over
  // it.
  EXPECT_EQ(keychain_->add(password("s", "a", "x")), status::kDecode);
  std::ifstream in(keychain_->path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "garbage");
}

TEST_F(KeychainTest, AFifoOrALinkInPlaceOfTheFileFailsAtOnceAndIsKept) {
  const std::string path = keychain_->path();
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", path); },
  };
  // Each planted object takes the keychain's path in turn; both the read and the write must fail
  // with kIo.
  for (const auto& planted : plant) {
    std::filesystem::remove(path);
    planted();
    std::vector<KeychainItem> found;
    // A reader that waited on the FIFO or read /dev/zero would never come back.
    EXPECT_EQ(keychain_->copyMatching(passwordQuery("s", "a"), found), status::kIo);
    EXPECT_EQ(keychain_->add(password("s", "a", "x")), status::kIo);
    struct stat info {};
    // lstat, not stat, so the check sees the FIFO or link itself and shows it was not replaced by
    // a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode));
  }
}

// Six threads, each with its own Keychain object, add eight items apiece with accounts "t.i", such
// as "3.7"; all 48 must be in the file afterwards, which fails if one writer's update overwrites
// another's.
TEST_F(KeychainTest, ConcurrentWritersLoseNoItem) {
  constexpr int kThreads = 6;
  constexpr int kItemsEach = 8;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const auto keychain = Keychain::system();
      for (int i = 0; i < kItemsEach; ++i) {
        // The add status is ignored here; the final count is the check.
        keychain->add(password("s", std::to_string(t) + "." + std::to_string(i), "x"));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  KeychainQuery everything;
  everything.service = "s";
  everything.limit = KeychainQuery::Limit::kAll;
  std::vector<KeychainItem> found;
  ASSERT_EQ(keychain_->copyMatching(everything, found), status::kSuccess);
  std::set<std::string> accounts;
  // A set counts distinct accounts, so a duplicated item cannot hide a lost one.
  for (const auto& item : found) accounts.insert(item.account);
  EXPECT_EQ(accounts.size(), static_cast<size_t>(kThreads * kItemsEach));
}

}  // namespace
}  // namespace platform::keychain
