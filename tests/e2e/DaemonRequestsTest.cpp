// Every opcode of the service, against the real daemon under a temporary root with
// fake scripts and a fake log tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/keychain/testing/TestIdentity.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/Utf8.h"
#include "tests/e2e/DaemonProcess.h"
#include "warrend/KeychainSecret.h"
#include "warrend/PersistenStoreManager.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Each path here is absolute as on an installed system; `root_ / path` and the root's write
// methods place it inside the temporary root, and the daemon under that root finds it at the same
// product path.
constexpr const char* kConfigPlist = "/Library/Application Support/VyrTulnet/config/config.plist";
// Reading the update settings must not create this file; only a request that carries a config is
// expected to write it.
constexpr const char* kUpdateConf = "/Library/Application Support/VyrTulnet/config/update.conf";
constexpr const char* kKillSwitchScript =
    "/Library/Application Support/VyrTulnet/hub/modules/040_killswitch.sh";
constexpr const char* kUninstallScript = "/Library/Application Support/VyrTulnet/hub/uninstall.sh";
// The daemon runs this path as the system log tool, so SetUp's script at this path answers every
// log request.
constexpr const char* kLogTool = "/usr/bin/log";
// Used both to seal the test PKCS12 and in every credentials request, so the daemon can open the
// identity it is sent.
constexpr const char* kPassphrase = "pass phrase";

// Reads the whole file as raw bytes; a missing file gives an empty string, which scriptRuns relies
// on before the kill switch script has run once.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a fresh root, a daemon that is already serving, and one connected client whose
// first ping has been answered.
class DaemonRequestsTest : public ::testing::Test {
 protected:
  // The scripts, pf.conf and the agent install are all written before the daemon is started, so
  // its very first request already finds them.
  void SetUp() override {
    root_.openToOtherUsers();
    const std::string dir = root_.path().string();
    // The kill switch script appends its arguments as one line to killswitch.runs and exits with
    // the number in killswitch.status, or 0 when that file is missing; writing "1" there makes
    // every later run fail.
    root_.writeScript(kKillSwitchScript, "echo \"$@\" >> '" + dir +
                                             "/killswitch.runs'\n"
                                             "exit $(cat '" +
                                             dir + "/killswitch.status' 2>/dev/null || echo 0)");
    // The uninstall script marks that it ran, prints "out" on stdout and "err" on stderr, and
    // exits with the number in uninstall.status or 0; the failing uninstall test expects both
    // outputs in the error text.
    root_.writeScript(kUninstallScript, "echo ran > '" + dir +
                                            "/uninstall.ran'\necho out\necho err >&2\n"
                                            "exit $(cat '" +
                                            dir + "/uninstall.status' 2>/dev/null || echo 0)");
    // The log script branches on its second argument: "fail" prints a padded message to stderr and
    // exits 3, "huge" writes 67108865 zero bytes (one more than 64 MiB), and anything else echoes
    // "log" followed by all its arguments.
    root_.writeScript(kLogTool,
                      "if [ \"$2\" = fail ]; then echo '  broken tool  ' >&2; exit 3; fi\n"
                      "if [ \"$2\" = huge ]; then head -c 67108865 /dev/zero; exit 0; fi\n"
                      "echo \"log $*\"");
    root_.writeFile("/etc/pf.conf", "rules\n");
    // The installed agent is this test program, so it may read the shared secret.
    root_.installThisProgramAsAgent();

    // waitUntilServing returns false as soon as the process ends, so a daemon that dies at start
    // stops SetUp here instead of timing out later.
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
    client_ = std::make_unique<ServiceClient>(root_);
    // Answered only after the daemon has put the shared secret in place for this
    // connection, so the test never creates it first.
    ASSERT_TRUE(client_->call(request(HLM_REQ_PING)));
  }

  // Each call takes the next id from requestId_ (101 for a test's first call) and checks that the
  // reply is a response echoing both opcode and id. With no reply it records a failure and returns
  // an empty message, so a chained error() reads "" instead of crashing the test.
  HlmMsg call(const HlmMsg& request, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto reply = client_->call(request, ++requestId_, limit);
    EXPECT_TRUE(reply) << "no reply to opcode " << request.opcode();
    if (!reply) return {};
    EXPECT_EQ(reply->type(), HLM_MSG_RESPONSE);
    EXPECT_EQ(reply->opcode(), request.opcode());
    EXPECT_EQ(reply->client_data(), requestId_);
    return *reply;
  }

  // Reads the shared secret the way the agent does; empty when the keychain cannot be opened or
  // the item is missing. Tests append it to the PKCS12 bytes and hash both to prove a credentials
  // request.
  std::string secret() {
    auto keychain = warrend::KeychainSecret::create();
    return keychain ? keychain->getData(warrend::KeychainSecret::kSecretItem).value_or("") : "";
  }

  // Builds a complete credentials request; the daemon compares `hash` with the SHA-256 of pkcs12
  // followed by the secret, as IdentityAndProfileLifecycle shows.
  HlmMsg credentials(const std::string& label, const std::string& pkcs12, const std::string& hash) {
    HlmMsg msg = request(HLM_REQ_SET_CREDENTIALS);
    auto* c = msg.mutable_credentials_request();
    c->set_vpn_name(label);
    c->set_pkcs12(pkcs12);
    c->set_passphrase(kPassphrase);
    c->set_sha256(hash);
    return msg;
  }

  // A complete profile request whose XAuth name equals the label; the user defined name is left
  // unset, and the stored profile then reads back as "Quellmoor".
  HlmMsg profile(const std::string& label) {
    HlmMsg msg = request(HLM_REQ_INSERT_PROFILE);
    auto* p = msg.mutable_profile_request();
    p->set_vpn_name(label);
    p->set_remote_address("vpn.example.net");
    p->set_xauth_name(label);
    p->set_xauth_password("xauth secret");
    return msg;
  }

  // Counts keychain identities stored under the label; yields 0 both when none match and when the
  // keychain cannot be opened.
  std::size_t identities(const std::string& label) {
    auto keychain = warrend::KeychainSecret::create();
    const auto found = keychain ? keychain->referencesToIdentities(label) : std::nullopt;
    return found ? found->size() : 0;
  }

  std::string scriptRuns() { return readFile(root_.path() / "killswitch.runs"); }

  TemporaryRoot root_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<ServiceClient> client_;
  // Starts above the id 1 used by SetUp's ping, so each reply's client_data points to the one call
  // that produced it.
  std::uint64_t requestId_ = 100;
};

// Opcodes without a handler still get a response carrying an error, and the ping afterwards shows
// the connection keeps working.
TEST_F(DaemonRequestsTest, OpcodesWithoutAHandlerAnswerUnknown) {
  for (HlmMsgOpcode opcode : {HLM_NOTIFY_SENSITIVE_CONTENT_TRIGGER,
                              HLM_NOTIFY_GEORESTRICTED_CONTENT_TRIGGER, HLM_REQ_RESERVED_130}) {
    EXPECT_EQ(call(request(opcode)).error(), "Unknown request opcode");
  }
  const HlmMsg ping = call(request(HLM_REQ_PING));
  EXPECT_FALSE(ping.has_error());
  EXPECT_TRUE(ping.has_time());
}

// Each handler checks its message part before acting, and a missing part, a part lacking required
// fields and an empty name each get their own error text.
TEST_F(DaemonRequestsTest, IncompleteRequestsAreRefusedWithTheirTexts) {
  HlmMsg partialCredentials = request(HLM_REQ_SET_CREDENTIALS);
  partialCredentials.mutable_credentials_request()->set_vpn_name("x");
  HlmMsg partialProfile = request(HLM_REQ_INSERT_PROFILE);
  partialProfile.mutable_profile_request()->set_vpn_name("x");
  HlmMsg emptyAccount = request(HLM_REQ_SET_KOACCOUNT);
  // mutable_koaccount_request() creates an empty but present submessage, so this hits the "doesn't
  // contain" check instead of "not set"; the log request without parameters works the same way.
  emptyAccount.mutable_koaccount_request();
  HlmMsg logWithoutParameters = request(HLM_REQ_GET_LOG);
  logWithoutParameters.mutable_log_request();
  HlmMsg emptyName = request(HLM_REQ_REMOVE_PROFILE);
  // Setting "" still marks the field present, so the request passes the missing-part check and
  // reaches the name check.
  emptyName.mutable_profile_request()->set_user_defined_name("");

  const std::pair<HlmMsg, std::string> cases[] = {
      {request(HLM_REQ_SET_CREDENTIALS), "Credentials request not set"},
      {partialCredentials, "Credentials request incomplete"},
      {request(HLM_REQ_REMOVE_CREDENTIALS), "Credentials request not set"},
      {request(HLM_REQ_INSERT_PROFILE), "Profile request not set"},
      {partialProfile, "Profile request incomplete"},
      {emptyName, "Invalid userDefinedName"},
      {request(HLM_REQ_SET_KOACCOUNT), "KoAcount request not set"},
      {emptyAccount, "KoAcount request doesn't contain account"},
      {request(HLM_REQ_SET_VPN_NAME), "Vpn name set request doesn't have set vpn name"},
      {request(HLM_REQ_SET_KILL_SWITCH), "Kill switch configuration not provided"},
      {request(HLM_REQ_GET_LOG), "Log operation doesn't contain parameters request"},
      {logWithoutParameters, "Log operation doesn't contain any parameters"},
  };
  // Streams the opcode so a failing case names its request.
  for (const auto& [msg, text] : cases) EXPECT_EQ(call(msg).error(), text) << msg.opcode();
}

TEST_F(DaemonRequestsTest, IdentityAndProfileLifecycle) {
  const std::string label = "vpn-identity";
  const std::string pkcs12 =
      platform::keychain::testing::TestIdentity::pkcs12("client", label, kPassphrase);
  // The uppercase copy holds the same digest yet is refused below, so the daemon compares the hash
  // as exact text.
  const std::string proof = warrend::KeychainSecret::sha256(pkcs12 + secret());
  std::string upper = proof;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // A refused proof stores nothing, as the count right after shows.
  EXPECT_EQ(call(credentials(label, pkcs12, upper)).error(), "SHA256 hash is invalid.");
  EXPECT_EQ(identities(label), 0u);
  EXPECT_FALSE(call(credentials(label, pkcs12, proof)).has_error());
  EXPECT_FALSE(call(credentials(label, pkcs12, proof)).has_error());  // replaces, not adds
  // Two accepted requests under one label leave exactly one identity.
  EXPECT_EQ(identities(label), 1u);

  // No service yet: an empty but present profile.
  HlmMsg lookup = call(request(HLM_REQ_GET_PROFILE));
  EXPECT_TRUE(lookup.has_profile_response());
  EXPECT_FALSE(lookup.profile_response().has_vpn_name());
  EXPECT_FALSE(lookup.has_error());

  // A profile that names a label with no stored identity is refused, and the keychain status code
  // is part of the text.
  EXPECT_TRUE(call(profile("unknown-identity"))
                  .error()
                  .starts_with("Failed to get persistent reference to PKCS12: -25300"));
  EXPECT_FALSE(call(profile(label)).has_error());
  lookup = call(request(HLM_REQ_GET_PROFILE));
  ASSERT_FALSE(lookup.has_error()) << lookup.error();
  EXPECT_EQ(lookup.profile_response().vpn_name(), label);
  EXPECT_EQ(lookup.profile_response().xauth_name(), label);
  EXPECT_EQ(lookup.profile_response().xauth_password(), "xauth secret");
  EXPECT_EQ(lookup.profile_response().remote_address(), "vpn.example.net");
  // The request left the user defined name unset; the profile still reads back under this name.
  EXPECT_EQ(lookup.profile_response().user_defined_name(), "Quellmoor");
  // The password is not kept in the network preferences.
  EXPECT_EQ(readFile(root_ / "/Library/Preferences/SystemConfiguration/preferences.plist")
                .find("xauth secret"),
            std::string::npos);

  // With keep_credentials_removing_profile the identity survives the profile; the plain removal
  // further down deletes both.
  HlmMsg keep = request(HLM_REQ_REMOVE_PROFILE);
  keep.mutable_profile_request()->set_keep_credentials_removing_profile(true);
  EXPECT_FALSE(call(keep).has_error());
  EXPECT_EQ(identities(label), 1u);
  EXPECT_FALSE(call(request(HLM_REQ_GET_PROFILE)).profile_response().has_vpn_name());

  EXPECT_FALSE(call(profile(label)).has_error());
  EXPECT_FALSE(call(request(HLM_REQ_REMOVE_PROFILE)).has_error());
  EXPECT_EQ(identities(label), 0u);

  // Credentials are stored again to test their own removal; the second removal of the same label
  // fails because nothing is left to find.
  EXPECT_FALSE(call(credentials(label, pkcs12, proof)).has_error());
  HlmMsg remove = request(HLM_REQ_REMOVE_CREDENTIALS);
  remove.mutable_credentials_request()->set_vpn_name(label);
  EXPECT_FALSE(call(remove).has_error());
  EXPECT_EQ(identities(label), 0u);
  EXPECT_TRUE(call(remove).has_error());  // not found
}

// Names with zero bytes, control characters, escapes or invalid UTF-8 are refused whole, with
// nothing stored in any form. A valid profile stored afterwards still leaves preferences that read
// as plain XML text.
TEST_F(DaemonRequestsTest, ProfileNamesAreStoredWholeOrRefused) {
  const std::string label = "vpn-identity";
  const std::string pkcs12 =
      platform::keychain::testing::TestIdentity::pkcs12("client", label, kPassphrase);
  ASSERT_FALSE(call(credentials(label, pkcs12, warrend::KeychainSecret::sha256(pkcs12 + secret())))
                   .has_error());
  const fs::path preferences = root_ / "/Library/Preferences/SystemConfiguration/preferences.plist";
  // The explicit length keeps the zero byte; a plain literal would end at "ev".
  const std::string cut("ev\0il", 5);
  const struct {
    const char* name;
    std::string xAuthName;
    std::string profileName;
  } cases[] = {
      {"xauth name with a zero byte", cut, "Quellmoor"},
      {"profile name with a zero byte", label, cut},
      {"xauth name with a control character", label + "\x01", "Quellmoor"},
      {"profile name with an escape", label, "VPN\x1B[2J"},
      {"profile name not UTF-8", label, "VPN\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HlmMsg insert = profile(label);
    insert.mutable_profile_request()->set_xauth_name(c.xAuthName);
    insert.mutable_profile_request()->set_user_defined_name(c.profileName);
    EXPECT_EQ(call(insert).error(), "Profile request incomplete");
    // Nothing stored, not even the name cut at its zero byte.
    HlmMsg lookup = request(HLM_REQ_GET_PROFILE);
    // Looks up the name cut at its first zero byte, which is what a C-string store would have
    // kept; e.g. "ev\0il" looks up "ev". Without a zero byte find gives npos and substr keeps the
    // whole name.
    lookup.mutable_profile_request()->set_user_defined_name(
        c.profileName.substr(0, c.profileName.find('\0')));
    EXPECT_FALSE(call(lookup).profile_response().has_vpn_name());
    // The lookup without a name is checked too, so a profile stored under any name would show up
    // here.
    EXPECT_FALSE(call(request(HLM_REQ_GET_PROFILE)).profile_response().has_vpn_name());
  }
  EXPECT_FALSE(call(profile(label)).has_error());
  // What is stored any standard reader reads: UTF-8 without controls XML cannot carry.
  EXPECT_TRUE(platform::isXmlText(readFile(preferences)));
  EXPECT_EQ(call(request(HLM_REQ_GET_PROFILE)).profile_response().xauth_name(), label);
}

// The replace request must rewrite the secret item with unchanged bytes; the size check first
// confirms SetUp left a 256-byte secret to compare.
TEST_F(DaemonRequestsTest, ReplaceSecretKeepsItsValue) {
  const std::string before = secret();
  ASSERT_EQ(before.size(), 256u);
  EXPECT_FALSE(call(request(HLM_REQ_REPLACE_SECRET)).has_error());
  EXPECT_EQ(secret(), before);
}

TEST_F(DaemonRequestsTest, AccountArchivesAreStoredOpaqueWithForeignKeysKept) {
  // The superuser's account lives in config.plist, any other user's in a file of its own.
  const std::string accountFile = ::geteuid() == 0
                                      ? std::string(kConfigPlist)
                                      : "/Library/Application Support/VyrTulnet/config/config-" +
                                            std::to_string(::geteuid()) + ".plist";
  // Seeds the account file with a key the daemon does not own, to check that the daemon's rewrite
  // keeps it.
  platform::PropertyValue::Dictionary foreign{{"otherKey", "kept"}};
  // writeFile is expected to report no error here, so the seeded file exists before the first
  // account request.
  ASSERT_FALSE(platform::PropertyList::writeFile((root_ / accountFile).string(),
                                                 platform::PropertyValue(foreign),
                                                 platform::PropertyList::Format::Xml, 0644));
  HlmMsg set = request(HLM_REQ_SET_KOACCOUNT);
  // The explicit length puts a zero byte inside the account, showing it is kept as opaque bytes
  // and not as text.
  set.mutable_koaccount_request()->mutable_account()->set_account(std::string("acc\0ount", 8));
  set.mutable_koaccount_request()->mutable_account()->set_tickets("tickets-1");
  EXPECT_FALSE(call(set).has_error());

  // A request with only tickets replaces the tickets and keeps the stored account, as the read
  // below shows.
  HlmMsg onlyTickets = request(HLM_REQ_SET_KOACCOUNT);
  onlyTickets.mutable_koaccount_request()->mutable_account()->set_tickets("tickets-2");
  EXPECT_FALSE(call(onlyTickets).has_error());

  HlmMsg got = call(request(HLM_REQ_GET_KOACCOUNT));
  EXPECT_EQ(got.koaccount_response().account().account(), std::string("acc\0ount", 8));
  EXPECT_EQ(got.koaccount_response().account().tickets(), "tickets-2");

  struct stat info {};
  ASSERT_EQ(::stat((root_ / accountFile).c_str(), &info), 0);
  // The file was seeded with mode 0644, yet after the daemon's write it allows only its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto stored = platform::PropertyList::readFile((root_ / accountFile).string());
  ASSERT_TRUE(stored && stored->find("otherKey"));
  EXPECT_EQ(*stored->find("otherKey")->asString(), "kept");

  // After removal the response still has an account submessage, but with neither field set.
  EXPECT_FALSE(call(request(HLM_REQ_REMOVE_KOACCOUNT)).has_error());
  got = call(request(HLM_REQ_GET_KOACCOUNT));
  EXPECT_TRUE(got.koaccount_response().has_account());
  EXPECT_FALSE(got.koaccount_response().account().has_account());
  EXPECT_FALSE(got.koaccount_response().account().has_tickets());
}

TEST_F(DaemonRequestsTest, VpnNameIsStoredOnceAndMustBeText) {
  EXPECT_FALSE(call(request(HLM_REQ_GET_VPN_NAME)).has_vpn_name());
  HlmMsg set = request(HLM_REQ_SET_VPN_NAME);
  set.set_vpn_name("Quellmoor VPN");
  EXPECT_FALSE(call(set).has_error());
  // The inode is taken after the first write; a second write would replace the file and change it.
  struct stat first {};
  ASSERT_EQ(::stat((root_ / kConfigPlist).c_str(), &first), 0);
  EXPECT_FALSE(call(set).has_error());
  struct stat second {};
  ASSERT_EQ(::stat((root_ / kConfigPlist).c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);  // an equal value is not written again
  EXPECT_EQ(call(request(HLM_REQ_GET_VPN_NAME)).vpn_name(), "Quellmoor VPN");

  // Each would be stored as another name, or make config.plist unreadable to others.
  for (const std::string& name :
       {std::string("\xC3\x28"), std::string("ev\0il", 5), std::string("VPN\x1B[2J"),
        std::string("VPN\x01"), std::string("\xEF\xBF\xBE")}) {
    // Reuses the same set message so only the name changes; each rejected name is printed when it
    // fails.
    set.set_vpn_name(name);
    EXPECT_EQ(call(set).error(), "Vpn name cannot be constructed from GPB") << name;
  }
  // None of the refused names replaced the name stored earlier.
  EXPECT_EQ(call(request(HLM_REQ_GET_VPN_NAME)).vpn_name(), "Quellmoor VPN");
}

TEST_F(DaemonRequestsTest, UpdateConfigReadsWithoutWritingAndWritesWhenAsked) {
  // With no update.conf the read returns defaults, automatic updates on and the release channel,
  // and does not create the file.
  HlmMsg got = call(request(HLM_REQ_UPDATE_CONFIG));
  EXPECT_TRUE(got.updateconfig_response().config().auto_program_update_enabled());
  EXPECT_EQ(got.updateconfig_response().config().update_channel(), HLM_UPDATE_CHANNEL_RELEASE);
  EXPECT_FALSE(fs::exists(root_ / kUpdateConf));

  HlmMsg set = request(HLM_REQ_UPDATE_CONFIG);
  set.mutable_updateconfig_request()->mutable_config()->set_update_channel(HLM_UPDATE_CHANNEL_BETA);
  got = call(set);
  EXPECT_FALSE(got.has_error());
  EXPECT_EQ(got.updateconfig_response().config().update_channel(), HLM_UPDATE_CHANNEL_BETA);
  // Setting the beta channel both returns the new config and writes this line into update.conf.
  EXPECT_NE(readFile(root_ / kUpdateConf).find("BETA_CHANNEL=1"), std::string::npos);
}

TEST_F(DaemonRequestsTest, KillSwitchSettingsStateAndScriptRuns) {
  HlmMsg refused = request(HLM_REQ_SET_KILL_SWITCH);
  // Disabled yet active is refused without the script running, so the runs file is still empty.
  refused.mutable_kill_switch()->set_enabled(false);
  refused.mutable_kill_switch()->set_active(true);
  EXPECT_EQ(call(refused).error(), "Kill switch state could not be changed");
  EXPECT_EQ(scriptRuns(), "");

  HlmMsg on = request(HLM_REQ_SET_KILL_SWITCH);
  on.mutable_kill_switch()->set_enabled(true);
  on.mutable_kill_switch()->set_allow_access_to_local_networks(true);
  on.mutable_kill_switch()->set_active(true);
  EXPECT_FALSE(call(on).has_error());
  // Enabling and activating runs the script once, with "activate".
  EXPECT_EQ(scriptRuns(), "activate\n");

  const HlmMsg state = call(request(HLM_REQ_GET_KILL_SWITCH));
  EXPECT_TRUE(state.kill_switch().enabled());
  EXPECT_TRUE(state.kill_switch().active());
  EXPECT_TRUE(state.kill_switch().allow_access_to_local_networks());

  // From here on the script exits 1, so deactivation is reported as failed, although the script
  // still ran with "deactivate".
  std::ofstream(root_.path() / "killswitch.status") << "1";
  HlmMsg off = request(HLM_REQ_SET_KILL_SWITCH);
  off.mutable_kill_switch()->set_active(false);
  EXPECT_EQ(call(off).error(), "Kill switch state could not be changed");

  // Both updates report no error although the script now exits 1.
  EXPECT_FALSE(call(request(HLM_REQ_UPDATE_KILL_SWITCH_ANCHOR)).has_error());
  EXPECT_FALSE(call(request(HLM_REQ_UPDATE_KILL_SWITCH_REMOTE_SERVICES)).has_error());
  const std::string runs = scriptRuns();
  EXPECT_NE(runs.find("deactivate\n"), std::string::npos);
  // The last two script runs are the anchor update and then the remote services update, in that
  // order.
  EXPECT_TRUE(runs.ends_with("anchor\nupdateRemoteServices\n")) << runs;
}

// Only the show subcommand reaches the log tool; other subcommands are refused, a failing tool's
// exit code and trimmed stderr make up the error, and output too large for a frame becomes an
// error reply.
TEST_F(DaemonRequestsTest, LogExportRunsOnlyTheShowSubcommand) {
  auto logRequest = [](std::vector<std::string> parameters) {
    HlmMsg msg = request(HLM_REQ_GET_LOG);
    for (const auto& p : parameters) msg.mutable_log_request()->add_parameter(p);
    return msg;
  };
  HlmMsg got = call(logRequest({"show", "--last", "1h"}));
  EXPECT_FALSE(got.has_error()) << got.error();
  // The script echoes "log" and its arguments, so the reply shows exactly the argument list the
  // daemon passed.
  EXPECT_EQ(got.log_response().log(), "log show --last 1h\n");

  EXPECT_EQ(call(logRequest({"erase", "--all"})).error(),
            "Log operation parameters are not allowed");
  // The message carries exit status 3 and the stderr text without its surrounding spaces.
  EXPECT_EQ(call(logRequest({"show", "fail"})).error(),
            "Failed to execute " + (root_ / kLogTool).string() + " [3, broken tool]");
  // More than a frame can carry: an error the agent sees instead of a dropped reply. The
  // daemon reads all 64 MiB first, which a loaded machine takes its time over.
  EXPECT_EQ(call(logRequest({"show", "huge"}), std::chrono::seconds(120)).error(), "Log too large");
  // The oversized log did not break the connection.
  EXPECT_FALSE(call(request(HLM_REQ_PING)).has_error());
}

// The log tool stand-in, installed as the demo installs it, answers the agent's request:
// a journal's lines or nothing, never a failure of the export.
TEST_F(DaemonRequestsTest, TheLogToolStandInAnswersTheAgentsLogExport) {
  // Replaces the echoing script with the program built at LOG_TOOL_PATH for the rest of this test.
  fs::copy_file(LOG_TOOL_PATH, root_ / kLogTool, fs::copy_options::overwrite_existing);
  HlmMsg agentRequest = request(HLM_REQ_GET_LOG);
  // These are the parameters the agent sends for its export.
  for (const char* parameter :
       {"show", "--predicate",
        "subsystem == \"com.apple.networkextension\" or process == \"racoon\"or (process like "
        "\"korvel.osx\" and !(subsystem like \"com.apple*\"))",
        "--style", "syslog", "--debug", "--last", "2m"}) {
    agentRequest.mutable_log_request()->add_parameter(parameter);
  }
  const HlmMsg got = call(agentRequest);
  EXPECT_FALSE(got.has_error()) << got.error();

  HlmMsg unknown = request(HLM_REQ_GET_LOG);
  for (const char* parameter : {"show", "--last", "2h"}) {
    unknown.mutable_log_request()->add_parameter(parameter);
  }
  // Any other time span gets no answer from this program, and the daemon reports that as a failure
  // to execute.
  EXPECT_TRUE(call(unknown).error().starts_with("Failed to execute "));
}

TEST_F(DaemonRequestsTest, UninstallRunsTheScriptForTheSuperuser) {
  // Skipped for other users, since only the superuser may ask for this.
  if (::geteuid() != 0) GTEST_SKIP() << "uninstalling is the superuser's request";
  EXPECT_FALSE(call(request(HLM_REQ_UNINSTALL)).has_error());
  EXPECT_TRUE(fs::exists(root_.path() / "uninstall.ran"));

  // With status 4 the error text carries the exit code and both the stdout and stderr output of
  // the script.
  std::ofstream(root_.path() / "uninstall.status") << "4";
  EXPECT_EQ(call(request(HLM_REQ_UNINSTALL)).error(),
            "Failed to execute " + (root_ / kUninstallScript).string() + " [4, out\nerr\n]");
}

// Uninstall mode must remove the stored VPN service and its identity even when the shared secret
// is gone, and it puts the secret back.
TEST_F(DaemonRequestsTest, UninstallModeRemovesTheServiceAndItsIdentityEvenWithoutASecret) {
  const std::string label = "vpn-identity";
  const std::string pkcs12 =
      platform::keychain::testing::TestIdentity::pkcs12("client", label, kPassphrase);
  ASSERT_FALSE(call(credentials(label, pkcs12, warrend::KeychainSecret::sha256(pkcs12 + secret())))
                   .has_error());
  ASSERT_FALSE(call(profile(label)).has_error());
  // The daemon is stopped first, so the secret can be deleted and the uninstall run starts with no
  // secret at all.
  daemon_.reset();
  ASSERT_TRUE(warrend::KeychainSecret::create()->deleteItem(warrend::KeychainSecret::kSecretItem));

  // The single argument "uninstall" makes the binary run uninstall mode and exit instead of
  // serving.
  DaemonProcess uninstall(root_, {"uninstall"});
  EXPECT_EQ(uninstall.waitForExit(), 0);
  EXPECT_EQ(identities(label), 0u);
  // The service stored under the default name "Quellmoor" is gone from the network preferences.
  EXPECT_FALSE(warrend::PersistenStoreManager::ipsecSectionWithUserDefinedName("Quellmoor"));
  EXPECT_EQ(secret().size(), 256u);  // put back by the uninstall run
}

// With nothing installed, uninstall mode exits 0 and creates no keychain folder, pid file or
// socket under the root.
TEST(DaemonUninstallModeTest, WithoutAServiceNothingIsTouched) {
  TemporaryRoot root;
  DaemonProcess uninstall(root, {"uninstall"});
  EXPECT_EQ(uninstall.waitForExit(), 0);
  EXPECT_FALSE(fs::exists(root / "/Library/Keychains"));
  EXPECT_FALSE(fs::exists(root / DaemonProcess::kPidFile));
  EXPECT_FALSE(fs::exists(root / DaemonProcess::kSocket));
}

// Only the exact argument list {"uninstall"} selects uninstall mode; an extra word leaves the
// daemon serving as usual.
TEST(DaemonUninstallModeTest, UninstallWithAnotherWordServes) {
  TemporaryRoot root;
  DaemonProcess daemon(root, {"uninstall", "now"});
  EXPECT_TRUE(daemon.waitUntilServing());
}

}  // namespace
}  // namespace e2e
