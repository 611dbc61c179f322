/*
 * Tests the rule for which local peers may use the daemon. The superuser passes with any program.
 * The daemon's user and members of the product group pass only while running the installed agent,
 * whose path is compared after links are resolved. The fixture makes two programs and a link to
 * one of them; policy() builds a PeerTrust for user 1000, an optional group and that link. The
 * last tests read the group name from an environment variable through forThisDaemon, and real
 * credentials from a socket.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/KeychainSecret.h"
#include "warrend/PeerTrust.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kDaemonUser = 1000;
constexpr uid_t kOtherUser = 1001;
constexpr gid_t kProductGroup = 500;
constexpr gid_t kOtherGroup = 600;

class PeerTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(directory_ / "bin");
    std::ofstream(directory_ / "bin/agent") << "agent";
    std::ofstream(directory_ / "bin/other") << "other";
    // The installed path may lead through a link; the peer's program is its target.
    fs::create_symlink(directory_ / "bin/agent", directory_ / "installed-agent");
  }

  // Canonical paths, because a peer's program is compared with the link's target and not with the
  // link.
  std::string agent() const { return fs::canonical(directory_ / "bin/agent").string(); }
  std::string other() const { return fs::canonical(directory_ / "bin/other").string(); }
  PeerTrust policy(std::optional<gid_t> group = kProductGroup) const {
    return PeerTrust(kDaemonUser, group, directory_ / "installed-agent");
  }

  platform::testing::TemporaryDirectory directory_;
};

TEST_F(PeerTrustTest, UsersAllowedToUseTheVpnMustAlsoRunTheAgent) {
  struct Case {
    const char* name;
    PeerCredentials peer;
    bool trusted;
  };
  // Each PeerCredentials lists uid, gid, pid, supplementary groups and program path, in that
  // order; group membership counts whether it is the primary gid or in the list.
  const Case cases[] = {
      {"superuser, any program", {0, 0, 10, {}, other()}, true},
      {"superuser, program unknown", {0, 0, 10, {}, ""}, true},
      {"daemon's user running the agent", {kDaemonUser, kOtherGroup, 10, {}, agent()}, true},
      {"daemon's user running another program", {kDaemonUser, kOtherGroup, 10, {}, other()}, false},
      {"group member (primary) running the agent",
       {kOtherUser, kProductGroup, 10, {}, agent()},
       true},
      {"group member (supplementary) running the agent",
       {kOtherUser, kOtherGroup, 10, {kOtherGroup, kProductGroup}, agent()},
       true},
      {"group member running another program",
       {kOtherUser, kOtherGroup, 10, {kProductGroup}, other()},
       false},
      {"another user running the agent",
       {kOtherUser, kOtherGroup, 10, {kOtherGroup}, agent()},
       false},
      {"group member whose program is unknown", {kOtherUser, kProductGroup, 10, {}, ""}, false},
      {"credentials unknown", PeerCredentials{}, false},
  };
  const PeerTrust trust = policy();
  for (const Case& c : cases) EXPECT_EQ(trust.trusts(c.peer), c.trusted) << c.name;
}

TEST_F(PeerTrustTest, WithoutTheGroupOrTheAgentOnlyTheirOwnRulesRemain) {
  const PeerCredentials member{kOtherUser, kProductGroup, 10, {kProductGroup}, agent()};
  // Without a group a member running the agent is refused, while the daemon's user running it
  // still passes.
  EXPECT_FALSE(policy(std::nullopt).trusts(member));
  EXPECT_TRUE(policy(std::nullopt).trusts({kDaemonUser, kOtherGroup, 10, {}, agent()}));

  // An agent that is not installed matches no program.
  const std::string removed = agent();
  // Once the agent file is removed, its old canonical path no longer matches, though the superuser
  // still passes.
  fs::remove(directory_ / "bin/agent");
  EXPECT_FALSE(policy().trusts({kDaemonUser, kOtherGroup, 10, {}, removed}));
  EXPECT_TRUE(policy().trusts({0, 0, 10, {}, ""}));
}

TEST_F(PeerTrustTest, TheDaemonsGroupIsASettingLookedUpAtStart) {
  const group* nogroup = ::getgrnam("nogroup");
  if (!nogroup) GTEST_SKIP() << "no group named nogroup";
  const gid_t member = nogroup->gr_gid;
  const platform::testing::TemporaryRoot root;
  // The agent's installed path resolves under the temporary root, so the file can be created
  // there.
  const fs::path installed = KeychainSecret::agentExecutable();
  fs::create_directories(installed.parent_path());
  std::ofstream(installed) << "agent";
  // The daemon's user is the one running the test; the peer must be neither it nor the
  // superuser, so that only the group can make it trusted.
  const uid_t otherUser = ::geteuid() + 1;
  const PeerCredentials peer{otherUser, kOtherGroup, 10, {member}, fs::canonical(installed)};
  {
    // The variable is set only inside this block, and forThisDaemon reads it when it is called.
    platform::testing::ScopedEnvironment group(PeerTrust::kGroupVariable, "nogroup");
    EXPECT_TRUE(PeerTrust::forThisDaemon().trusts(peer));
  }
  {
    platform::testing::ScopedEnvironment group(PeerTrust::kGroupVariable, "no-such-group-anywhere");
    platform::LogCapture log;
    EXPECT_FALSE(PeerTrust::forThisDaemon().trusts(peer));
    // An unknown group name is logged, and only the superuser and the daemon's user remain
    // trusted.
    EXPECT_TRUE(log.contains(
        "Group no-such-group-anywhere not found: only the superuser and the daemon's user may "
        "use the VPN"));
  }
}

// Both ends of the pair belong to this process, so the peer's ids, pid and program are this
// process's own. The groups are sorted before comparing because their order is not fixed.
TEST(PeerCredentialsTest, ReadFromTheSocketWithSupplementaryGroups) {
  auto [ours, peer] = testing::socketPair();
  const auto credentials = PeerCredentials::ofSocket(ours.get());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->uid, ::geteuid());
  EXPECT_EQ(credentials->gid, ::getegid());
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_EQ(credentials->executablePath, fs::read_symlink("/proc/self/exe"));
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  groups.resize(
      static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  std::sort(groups.begin(), groups.end());
  auto reported = credentials->groups;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, groups);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe is not a socket, so no credentials are returned.
  EXPECT_FALSE(PeerCredentials::ofSocket(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace warrend
