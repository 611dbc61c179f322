// Who may use the daemon beyond ping, and whose account each request reaches, with
// peers of other users (fork and setuid: skipped unless the tests run as the
// superuser).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "tests/e2e/DaemonProcess.h"
#include "warrend/PeerTrust.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr const char* kConfigFolder = "/Library/Application Support/VyrTulnet/config";
constexpr const char* kAgentOrSuperuser =
    "Permission denied. Only the agent or the superuser can perform this request";
constexpr const char* kSuperuserOnly =
    "Permission denied. Only client with effective UID of the supersuer can perform the "
    "uninstall";

// A user as the kernel sees it: ids and supplementary groups.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Runs `body` in a child process as `user` and returns its exit status.
template <typename Body>
int asUser(const User& user, Body body) {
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

enum Outcome { kServed = 0, kRefused = 1, kRefusedUninstall = 2, kOther = 3 };

// What a request of `opcode` gets: served, refused for lack of trust, refused as
// uninstall is, or anything else (no reply, another error).
Outcome outcomeOf(const ServiceClient& client, HlmMsgOpcode opcode) {
  const auto reply = client.call(request(opcode));
  if (!reply) return kOther;
  if (!reply->has_error()) return kServed;
  if (reply->error() == kAgentOrSuperuser) return kRefused;
  if (reply->error() == kSuperuserOnly) return kRefusedUninstall;
  return kOther;
}

HlmMsg setAccount(const std::string& account, const std::string& tickets) {
  HlmMsg msg = request(HLM_REQ_SET_KOACCOUNT);
  msg.mutable_koaccount_request()->mutable_account()->set_account(account);
  msg.mutable_koaccount_request()->mutable_account()->set_tickets(tickets);
  return msg;
}

class DaemonTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to switch users";
    const group* users = ::getgrnam("users");
    if (!users) GTEST_SKIP() << "needs a group named users";
    productGroup_ = users->gr_gid;
    root_.openToOtherUsers();
    root_.installThisProgramAsAgent();
  }

  // Starts the daemon with the product's group named by `group` (the default when
  // nothing).
  void start(const std::optional<std::string>& group) {
    daemon_.reset();
    platform::testing::ScopedEnvironment setting(warrend::PeerTrust::kGroupVariable, group);
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
  }

  // How the daemon answers `user` for a plain request, with ping and uninstall checked
  // on the way: ping is always served, uninstall always refused.
  int outcomeFor(const User& user) {
    return asUser(user, [&] {
      ServiceClient client(root_);
      if (outcomeOf(client, HLM_REQ_PING) != kServed) return int{kOther};
      if (outcomeOf(client, HLM_REQ_UNINSTALL) != kRefusedUninstall) return int{kOther};
      return int{outcomeOf(client, HLM_REQ_GET_VPN_NAME)};
    });
  }

  TemporaryRoot root_;
  std::unique_ptr<DaemonProcess> daemon_;
  gid_t productGroup_ = 0;
};

TEST_F(DaemonTrustTest, AnotherUserMustBeInTheProductsGroupAndRunTheAgent) {
  const User stranger{kNobody, kNobody, {}};
  const User member{kNobody, kNobody, {productGroup_}};
  const User primaryMember{kNobody, productGroup_, {}};

  // The default group does not name this one: running the agent is not enough.
  start(std::nullopt);
  EXPECT_EQ(outcomeFor(stranger), kRefused);
  EXPECT_EQ(outcomeFor(member), kRefused);

  start(::getgrgid(productGroup_)->gr_name);
  EXPECT_EQ(outcomeFor(stranger), kRefused);
  EXPECT_EQ(outcomeFor(member), kServed);
  EXPECT_EQ(outcomeFor(primaryMember), kServed);

  // A member running another program is a stranger too.
  const fs::path other = root_.path() / "other";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), other);
  const fs::path agent = root_.agentExecutable();
  fs::remove(agent);
  fs::create_symlink(other, agent);
  EXPECT_EQ(outcomeFor(member), kRefused);
  EXPECT_FALSE(fs::exists(root_.path() / "uninstall.ran"));
}

TEST_F(DaemonTrustTest, EachUsersAccountAndTicketsAreKeptApart) {
  start(::getgrgid(productGroup_)->gr_name);
  const User member{kNobody, kNobody, {productGroup_}};
  ServiceClient rootClient(root_);
  ASSERT_FALSE(rootClient.call(setAccount("root account", "root tickets"))->has_error());

  // The member stores its own, reads back only its own, and removes only its own.
  EXPECT_EQ(
      asUser(member,
             [&] {
               ServiceClient client(root_);
               const auto before = client.call(request(HLM_REQ_GET_KOACCOUNT));
               if (!before || before->koaccount_response().account().has_tickets()) return 1;
               const auto set = client.call(setAccount("member account", "member tickets"));
               if (!set || set->has_error()) return 2;
               const auto got = client.call(request(HLM_REQ_GET_KOACCOUNT));
               if (!got || got->koaccount_response().account().tickets() != "member tickets") {
                 return 3;
               }
               return 0;
             }),
      0);
  auto rootTickets = [&] {
    return rootClient.call(request(HLM_REQ_GET_KOACCOUNT))
        ->koaccount_response()
        .account()
        .tickets();
  };
  EXPECT_EQ(rootTickets(), "root tickets");

  const fs::path memberFile =
      root_ / (std::string(kConfigFolder) + "/config-" + std::to_string(kNobody) + ".plist");
  struct stat info {};
  ASSERT_EQ(::stat(memberFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, 0u);
  const auto stored = platform::PropertyList::readFile(memberFile.string());
  ASSERT_TRUE(stored && stored->find("koAccountTickets"));
  const auto* tickets = stored->find("koAccountTickets")->asData();
  ASSERT_TRUE(tickets);
  EXPECT_EQ(std::string(tickets->begin(), tickets->end()), "member tickets");

  EXPECT_EQ(asUser(member,
                   [&] {
                     ServiceClient client(root_);
                     const auto removed = client.call(request(HLM_REQ_REMOVE_KOACCOUNT));
                     return removed && !removed->has_error() ? 0 : 1;
                   }),
            0);
  EXPECT_EQ(rootTickets(), "root tickets");
  const auto afterRemoval = platform::PropertyList::readFile(memberFile.string());
  ASSERT_TRUE(afterRemoval);
  EXPECT_FALSE(afterRemoval->find("koAccountTickets"));
}

}  // namespace
}  // namespace e2e
