/*
 * Tests KeychainSecret: it makes the shared secret item in the target keychain, and these tests
 * cover its random letters, SHA-256 digests, proof checks, secret replacement, and identity import
 * and removal. The test binary doubles as a secret reader: with kProbeVariable set, a static
 * initializer queries the keychain, prints the status and data, and exits before any test runs.
 * Tests launch copies of it at other paths to see which programs the access list admits. Each test
 * gets a TemporaryRoot with a home folder, and TMPDIR points beside the binary so hard links into
 * the root can work.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/KeychainSecret.h"

namespace warrend {
namespace {

namespace keychain = platform::keychain;
using keychain::testing::TestIdentity;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryRoot;

constexpr const char* kProbeVariable = "VYR_TEST_READ_SHARED_SECRET";

// Started with kProbeVariable set, this test program is only a reader of the shared
// secret, as the agent or any other program would be: it prints the keychain's status
// and the data, and ends before any test runs. A copy of it elsewhere is a program the
// keychain has never seen.
[[maybe_unused]] const bool kRunsAsProbe = [] {
  // Ordinary runs leave the variable unset, so the initializer yields false and does nothing.
  if (!std::getenv(kProbeVariable)) return false;
  keychain::KeychainQuery query = KeychainSecret::baseKeychainDictionaryWithItem("secret");
  query.returnData = true;
  std::vector<keychain::KeychainItem> found;
  const auto target = KeychainSecret::targetKeychain();
  const keychain::Status status =
      target ? target->copyMatching(query, found) : keychain::status::kNoSuchKeychain;
  // Prints the numeric status, a space, then the data or nothing when no item was found; tests
  // compare this exact text.
  std::printf("%d %s", status, found.empty() ? "" : found.front().data.c_str());
  std::fflush(stdout);
  // _Exit skips gtest and static destructors, after the flush above so the output is not lost.
  std::_Exit(0);
}();

class KeychainSecretTest : public ::testing::Test {
 protected:
  // The copyMatching status is ignored, so any failure reads as no items.
  std::vector<keychain::KeychainItem> items(const keychain::KeychainQuery& query) {
    std::vector<keychain::KeychainItem> found;
    KeychainSecret::targetKeychain()->copyMatching(query, found);
    return found;
  }
  // Expects exactly one secret item and returns a default item when none is found, so later field
  // checks fail instead of crashing.
  keychain::KeychainItem secretItem() {
    auto found = items(KeychainSecret::baseKeychainDictionaryWithItem("secret"));
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? keychain::KeychainItem{} : found.front();
  }
  std::vector<std::string> trustedExecutables(const keychain::KeychainItem& item) {
    std::vector<std::string> paths;
    // An item without an access list yields no paths.
    if (item.access) {
      for (const auto& application : item.access->trusted())
        paths.push_back(application.executable());
    }
    return paths;
  }
  // This test program, installed at `path`: a hard link where the file system allows,
  // which the kernel still reports under its own path.
  static void installSelfAt(const std::string& path) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::error_code linkError;
    std::filesystem::create_hard_link(self, path, linkError);
    // When linking fails a copy is made instead, so either way the file at `path` runs this
    // program.
    if (linkError) std::filesystem::copy_file(self, path);
  }
  // Runs the program at `path` as a secret reader; "<status> <data>".
  static std::string readSecretAs(const std::string& path) {
    // The variable is set only for the child's run and restored when probe goes out of scope.
    const ScopedEnvironment probe(kProbeVariable, "1");
    const auto result = platform::ProcessRunner().run(path, {}, std::nullopt);
    EXPECT_FALSE(result.error);
    return result.output;
  }
  static std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

  // Beside the test program, so a hard link of it can be made inside the root.
  ScopedEnvironment temporaryFolder_{"TMPDIR",
                                     std::filesystem::path(self()).parent_path().string()};
  // Declared after temporaryFolder_, so the root is made with TMPDIR already pointing beside the
  // binary.
  TemporaryRoot root_{TemporaryRoot::Options{.withHome = true}};
};

// The first create() adds the item with fixed service, account, accessibility and description,
// logs that the agent is missing, and trusts only this program. Later objects read back the same
// 256 letters from a to y.
TEST_F(KeychainSecretTest, FirstObjectAddsOne256LetterSecretThatLaterObjectsKeep) {
  platform::LogCapture log;
  ASSERT_TRUE(KeychainSecret::create());
  const keychain::KeychainItem item = secretItem();
  EXPECT_EQ(item.service, "Warrend");
  EXPECT_EQ(item.account, "Warrend.secret");
  EXPECT_EQ(item.accessibility, keychain::Accessibility::kAfterFirstUnlockThisDeviceOnly);
  ASSERT_TRUE(item.access);
  EXPECT_EQ(item.access->description(), "VPN profile encryption");
  // The agent is not installed here: only the daemon itself can be trusted.
  EXPECT_EQ(trustedExecutables(item), std::vector<std::string>{self()});
  EXPECT_TRUE(log.contains("Cannot create trusted application reference to " +
                           KeychainSecret::agentExecutable() +
                           ": -43 [The file could not be found.]"));

  const auto secret = KeychainSecret::create()->getData("secret");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 256u);
  EXPECT_TRUE(
      std::all_of(secret->begin(), secret->end(), [](char c) { return c >= 'a' && c <= 'y'; }));
  EXPECT_EQ(KeychainSecret::create()->getData("secret"), secret);
  // No log line may contain the secret text.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(*secret), std::string::npos) << line;
}

// 25000 draws over 25 letters make each appear; a set of 25 whose first is a and last is y shows
// the range is a to y with no z. Two differing 256-letter strings show the output is not fixed.
TEST_F(KeychainSecretTest, RandomLettersCoverATillYAndNeverZ) {
  const std::string letters = KeychainSecret::generateRandomString(25000);
  ASSERT_EQ(letters.size(), 25000u);
  const std::set<char> seen(letters.begin(), letters.end());
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(*seen.begin(), 'a');
  EXPECT_EQ(*seen.rbegin(), 'y');
  EXPECT_NE(KeychainSecret::generateRandomString(256), KeychainSecret::generateRandomString(256));
}

// Digests come back as 64 lowercase hex digits, empty input included.
TEST_F(KeychainSecretTest, DigestIsLowerCaseHexSha256) {
  EXPECT_EQ(KeychainSecret::sha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(KeychainSecret::sha256(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Only the lowercase sha256 of data followed by the secret passes. Uppercase, a truncated digest,
// a digest of the data alone, and changed data all fail with one message, and empty data with its
// own.
TEST_F(KeychainSecretTest, VerifyAcceptsExactlyTheDigestOfDataFollowedByTheSecret) {
  auto worker = KeychainSecret::create();
  const std::string secret = *worker->getData("secret");
  const std::string data = TestIdentity::pkcs12("client", "vpn", "pw");
  const std::string digest = KeychainSecret::sha256(data + secret);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const struct {
    std::string data;
    std::string hash;
    bool proven;
    const char* error;
  } cases[] = {
      {data, digest, true, ""},
      {data, upper, false, "SHA256 hash is invalid."},
      {data, digest.substr(1), false, "SHA256 hash is invalid."},
      {data, KeychainSecret::sha256(data), false, "SHA256 hash is invalid."},
      {data + "x", digest, false, "SHA256 hash is invalid."},
      {"", KeychainSecret::sha256(secret), false, "SHA256 hash is invalid, data are empty."},
  };
  for (const auto& c : cases) {
    // Starts as "stale" to show every call overwrites the error, clearing it on success.
    std::string error = "stale";
    EXPECT_EQ(worker->verify(c.data, c.hash, &error), c.proven) << c.hash;
    EXPECT_EQ(error, c.error) << c.hash;
  }
}

// A deleted secret fails the proof and is not re-created; an empty secret also fails, but is
// replaced by a new 256-letter one.
TEST_F(KeychainSecretTest, VerifyWithoutASecretNeverPasses) {
  auto worker = KeychainSecret::create();
  ASSERT_TRUE(worker->deleteItem("secret"));
  std::string error;
  EXPECT_FALSE(worker->verify("data", KeychainSecret::sha256("data"), &error));
  EXPECT_EQ(error, "Keychain secret not found, non-recoverable failure");
  EXPECT_FALSE(worker->isItemPresent("secret")) << "a missing item is not re-created here";

  // Present but empty: replaced by a fresh secret, and this proof still fails.
  ASSERT_TRUE(worker->addData(
      "", "secret", keychain::Accessibility::kAfterFirstUnlockThisDeviceOnly, std::nullopt));
  EXPECT_FALSE(worker->verify("data", KeychainSecret::sha256("data"), &error));
  EXPECT_EQ(error, "Keychain secret not found, adding one");
  EXPECT_EQ(worker->getData("secret").value_or("").size(), 256u);
}

// With the item present, replaceSecret keeps its value and clears the error. With it deleted,
// replaceSecret fails at the delete step and adds nothing.
TEST_F(KeychainSecretTest, ReplaceKeepsTheValueAndNeverMakesTheFirstSecret) {
  auto worker = KeychainSecret::create();
  const auto before = worker->getData("secret");
  std::string error;
  ASSERT_TRUE(worker->replaceSecret(&error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(worker->getData("secret"), before);

  ASSERT_TRUE(worker->deleteItem("secret"));
  EXPECT_FALSE(worker->replaceSecret(&error));
  EXPECT_EQ(error, "Failed to replace secret (delete)");
  EXPECT_FALSE(worker->isItemPresent("secret"));
}

// A copy at an unknown path gets the refused status with no data, and so does the agent until
// replaceSecret renews the access list. Afterwards the agent reads the same secret, the list holds
// this program and the agent, and the stranger stays refused.
TEST_F(KeychainSecretTest, OnlyTrustedProgramsReadTheSecretAndReplacingLetsANewAgentIn) {
  auto worker = KeychainSecret::create();
  const std::string secret = *worker->getData("secret");

  const std::string stranger = root_.resolve("/elsewhere/tool");
  installSelfAt(stranger);
  EXPECT_EQ(readSecretAs(stranger), "-25293 ");

  // The agent installed after the secret was made is refused too, until the daemon
  // renews the secret's access list; the value stays.
  const std::string agent = KeychainSecret::agentExecutable();
  installSelfAt(agent);
  EXPECT_EQ(readSecretAs(agent), "-25293 ");
  ASSERT_TRUE(worker->replaceSecret(nullptr));
  EXPECT_EQ(readSecretAs(agent), "0 " + secret);
  EXPECT_EQ(trustedExecutables(secretItem()), (std::vector<std::string>{self(), agent}));
  EXPECT_EQ(readSecretAs(stranger), "-25293 ");
}

// Two identities imported under one label are both listed; each removePKCS12 removes the first one
// reported, so the persistent reference moves to the second. Once both are gone, lookups and
// removal report not-found and the listing is empty rather than absent.
TEST_F(KeychainSecretTest, IdentitiesAreImportedUnderTheirLabelAndRemovedOneAtATime) {
  auto worker = KeychainSecret::create();
  const std::string archive = TestIdentity::pkcs12("server-assigned", "vpn-name", "pass");
  std::string error = "stale";
  worker->importPKCS12(archive, "pass", &error);
  EXPECT_EQ(error, "");
  // This import's error is not checked; the wrong-passphrase import below overwrites it.
  worker->importPKCS12(TestIdentity::pkcs12("other", "vpn-name", "pass"), "pass", &error);
  worker->importPKCS12(archive, "wrong", &error);
  EXPECT_EQ(error,
            "Failed to import PKCS12: -25264 [The archive's integrity check failed; the passphrase "
            "may be wrong.]");

  const auto identities = worker->referencesToIdentities("vpn-name");
  ASSERT_TRUE(identities);
  ASSERT_EQ(identities->size(), 2u);
  ASSERT_TRUE((*identities)[0].access);
  EXPECT_EQ((*identities)[0].access->description(), "VPN client identity");
  EXPECT_EQ(worker->persistentReferencePKCS12("vpn-name", &error),
            (*identities)[0].persistentReference);

  EXPECT_TRUE(worker->removePKCS12("vpn-name", &error));
  EXPECT_EQ(worker->persistentReferencePKCS12("vpn-name", &error),
            (*identities)[1].persistentReference);
  EXPECT_TRUE(worker->removePKCS12("vpn-name", &error));

  const std::string notFound =
      "Failed to get persistent reference to PKCS12: -25300 [The item could not be found in the "
      "keychain.]";
  EXPECT_FALSE(worker->persistentReferencePKCS12("vpn-name", &error));
  EXPECT_EQ(error, notFound);
  // Cleared so the check below shows removePKCS12 sets the error itself.
  error.clear();
  EXPECT_FALSE(worker->removePKCS12("vpn-name", &error));
  EXPECT_EQ(error, notFound);
  const auto none = worker->referencesToIdentities("vpn-name");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace warrend
