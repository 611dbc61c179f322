// The keychain service: reads of the system keychain for programs of other users, with
// peers of other users made by fork and setuid (skipped unless the tests run as the
// superuser).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainServiceClient.h"
#include "platform/keychain/KeychainServiceMessages.h"
#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/KeychainConnection.h"
#include "warrend/SocketListener.h"

namespace warrend {
namespace {

namespace keychain = platform::keychain;
using keychain::KeychainQuery;
using keychain::KeychainServiceMessages;

// kDaemonUser and kProductGroup are the ids the listener's PeerTrust accepts; kMember and
// kStranger are test users outside it.
constexpr uid_t kMember = 4242;
constexpr gid_t kProductGroup = 4343;
constexpr uid_t kStranger = 4244;
constexpr uid_t kDaemonUser = 4245;
// Stored as the data of both secret items; outcomeOf compares what it reads against it.
constexpr const char* kSecret = "the shared secret";
constexpr const char* kVpnName = "vpn-name";

// A user as the kernel sees it: ids and supplementary groups.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Runs `body` in a child process as `user` and returns its exit status.
template <typename Body>
int asUser(const User& user, Body body) {
  // Groups are set before the gid and the gid before the uid, since the child cannot change them
  // after setuid. Exit 100 marks a failed switch, and -1 a child that did not exit normally.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

KeychainQuery secretQuery(const std::string& account) {
  KeychainQuery query;
  query.service = "Warrend";
  query.account = account;
  query.returnData = true;
  return query;
}

// Asks for every identity labelled kVpnName without returnData, so no secret data is requested.
KeychainQuery identityQuery() {
  KeychainQuery query;
  query.itemClass = keychain::ItemClass::kIdentity;
  query.label = kVpnName;
  query.limit = KeychainQuery::Limit::kAll;
  return query;
}

// Values a child exits with, so asUser's result compares directly with a case's outcome.
enum Outcome { kRead = 0, kRefused = 1, kFailed = 2, kWrongItems = 3 };

// What a search of the system keychain gives this process.
int outcomeOf(const KeychainQuery& query) {
  const auto system = keychain::Keychain::system();
  if (!system) return kFailed;
  std::vector<keychain::KeychainItem> items;
  const keychain::Status status = system->copyMatching(query, items);
  // kAuthorizationFailed alone counts as a refusal; every other non-success status is kFailed.
  if (status == keychain::status::kAuthorizationFailed) return kRefused;
  if (status != keychain::status::kSuccess) return kFailed;
  if (items.size() != 1) return kWrongItems;
  const auto& item = items.front();
  // An identity must come back with a certificate and no private key; a secret must hold exactly
  // kSecret.
  const bool expected =
      query.itemClass == keychain::ItemClass::kIdentity
          ? item.label == kVpnName && !item.certificate.empty() && item.privateKey.empty()
          : item.data == kSecret;
  return expected ? kRead : kWrongItems;
}

class KeychainConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the superuser, the daemon's user and the product's group are served at all.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to switch users";
    // Other users reach the socket, as on an installed system; the keychain's own
    // folder stays the superuser's.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const auto system = keychain::Keychain::system();
    ASSERT_TRUE(system);
    // Warrend.secret lists the application made here with no path. Warrend.other and the imported
    // key list only the stored path, so the cases can tell a listed program from an unlisted one.
    std::optional<keychain::TrustedApplication> self;
    ASSERT_EQ(keychain::TrustedApplication::create(std::nullopt, self), keychain::status::kSuccess);
    const auto stranger = keychain::TrustedApplication::fromStoredPath("/usr/sbin/racoon");
    ASSERT_EQ(system->add(secretItem("Warrend.secret", {"secret", {*self}})),
              keychain::status::kSuccess);
    ASSERT_EQ(system->add(secretItem("Warrend.other", {"other", {stranger}})),
              keychain::status::kSuccess);
    keychain::Keychain::ImportOptions options;
    options.passphrase = "pass";
    options.access = keychain::AccessList("key", {stranger});
    ASSERT_EQ(system->importPkcs12(
                  keychain::testing::TestIdentity::pkcs12("client", kVpnName, "pass"), options),
              keychain::status::kSuccess);

    // The socket's parent folders are made 0755; ASSERT_FALSE expects no error back.
    const std::string socketPath = KeychainServiceMessages::socketPath();
    ASSERT_FALSE(platform::createParentDirectories(socketPath, 0755));
    // Each accepted fd becomes a KeychainConnection sharing one PeerTrust for kDaemonUser and
    // kProductGroup, whose agent path does not exist.
    listener_ =
        SocketListener::create(loop_, socketPath, 0666,
                               [trust = PeerTrust(kDaemonUser, kProductGroup, "/no/agent")](
                                   ConnectionLoop& owner, int fd) -> std::shared_ptr<Connection> {
                                 return KeychainConnection::create(owner, fd, trust);
                               });
    listener_->resume();
    loop_.run();
  }

  static keychain::KeychainItem secretItem(const std::string& account,
                                           keychain::AccessList access) {
    keychain::KeychainItem item;
    item.service = "Warrend";
    item.account = account;
    item.data = kSecret;
    item.access = std::move(access);
    return item;
  }

  platform::testing::TemporaryRoot root_;
  ConnectionLoop loop_;
  std::shared_ptr<SocketListener> listener_;
};

// Membership counts whether the group is primary or supplementary. A member is refused items whose
// access list omits the program, and a stranger is refused everything, even a listed item or a
// query with no secret.
TEST_F(KeychainConnectionTest, OtherUsersReadOnlyWhenTrustedAndOnTheItemsAccessList) {
  const User member{kMember, kMember, {kProductGroup}};
  const User primaryMember{kMember, kProductGroup, {}};
  const User daemonUser{kDaemonUser, kDaemonUser, {}};
  const User stranger{kStranger, kStranger, {}};
  struct Case {
    const char* what;
    User user;
    KeychainQuery query;
    int outcome;
  };
  const std::vector<Case> cases = {
      {"member, listed", member, secretQuery("Warrend.secret"), kRead},
      {"member, not listed", member, secretQuery("Warrend.other"), kRefused},
      {"member, no secret asked for", member, identityQuery(), kRead},
      {"primary group member", primaryMember, secretQuery("Warrend.secret"), kRead},
      {"the daemon's user", daemonUser, secretQuery("Warrend.secret"), kRead},
      {"stranger, listed program", stranger, secretQuery("Warrend.secret"), kRefused},
      {"stranger, no secret asked for", stranger, identityQuery(), kRefused},
  };
  for (const auto& [what, user, query, outcome] : cases) {
    EXPECT_EQ(asUser(user, [&] { return outcomeOf(query); }), outcome) << what;
  }
  // The file itself stays out of reach; the superuser reads it directly.
  EXPECT_EQ(
      asUser(member,
             [] { return ::access(keychain::Keychain::systemPath().c_str(), R_OK) == 0 ? 1 : 0; }),
      0);
  EXPECT_EQ(outcomeOf(secretQuery("Warrend.secret")), kRead);
}

// Neither a non-plist request nor one a byte over kMaxRequestBytes gets a reply. Shutting the
// write side marks the end of the request.
TEST_F(KeychainConnectionTest, AMalformedOrOversizedRequestGetsNoAnswer) {
  for (const std::string& request :
       {std::string("not a property list"),
        std::string(KeychainServiceMessages::kMaxRequestBytes + 1, 'x')}) {
    auto fd = platform::connectLocalSocket(KeychainServiceMessages::socketPath(),
                                           platform::SocketType::stream);
    ASSERT_TRUE(fd);
    platform::sendAll(fd.value().get(), request);
    ::shutdown(fd.value().get(), SHUT_WR);
    const auto reply = platform::readAll(fd.value().get(), 1 << 20);
    // A read error and zero bytes both count as no answer.
    EXPECT_TRUE(!reply || reply.value().empty()) << request.size();
  }
  // The service goes on answering.
  std::vector<keychain::KeychainItem> items;
  // Any status but kNoSuchKeychain is taken as the service still answering after the bad requests.
  EXPECT_NE(keychain::KeychainServiceClient::copyMatching(identityQuery(), items),
            keychain::status::kNoSuchKeychain);
}

// A round trip keeps class, label, limit and a reference with an embedded zero byte, and unset
// fields stay unset. An empty request and a plist with an unaccepted Class value are refused, and
// a garbage reply decodes as kDecode.
TEST(KeychainServiceMessagesTest, RequestsKeepEveryAttributeAndRefuseOtherBytes) {
  KeychainQuery query = identityQuery();
  // The explicit length of 10 keeps the zero byte inside the reference.
  query.persistentReference = std::string("ref\0erence", 10);
  const auto decoded =
      KeychainServiceMessages::decodeRequest(*KeychainServiceMessages::encodeRequest(query));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->itemClass, keychain::ItemClass::kIdentity);
  EXPECT_EQ(decoded->label, kVpnName);
  EXPECT_EQ(decoded->persistentReference, query.persistentReference);
  EXPECT_EQ(decoded->service, std::nullopt);
  EXPECT_EQ(decoded->limit, KeychainQuery::Limit::kAll);
  EXPECT_FALSE(decoded->returnData);
  EXPECT_FALSE(KeychainServiceMessages::decodeRequest(""));
  EXPECT_FALSE(KeychainServiceMessages::decodeRequest(
      R"(<plist><dict><key>Class</key><string>cert</string></dict></plist>)"));

  std::vector<keychain::KeychainItem> items;
  EXPECT_EQ(KeychainServiceMessages::decodeReply("garbage", items), keychain::status::kDecode);
}

}  // namespace
}  // namespace warrend
