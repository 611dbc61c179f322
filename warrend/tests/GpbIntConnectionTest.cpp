/*
 * Tests how GpbIntConnection serves framed HlmMsg requests over a Unix socket pair driven by a
 * ConnectionLoop. Each test creates a connection on one end of a pair and calls resume(). It
 * writes frames built by requestFrame or frame(), drives the loop with pass() or pump(), then
 * splits the bytes read at the peer end back into replies. The fixture's callTrusted does one
 * whole round trip under a policy that trusts this process's own user, while strangerPair and
 * strangerPolicy give a peer the connection refuses. Settings tests plant or damage files before a
 * call and compare inode and size after it; StarvedConnection makes reply encoding throw.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hlmsg.pb.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/AccountFile.h"
#include "warrend/ConfigPlist.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/PeerTrust.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

using testing::frame;
using testing::pass;
using testing::readAvailable;
using testing::writeAll;

// The uid and gid the child in strangerPair switches to before connecting, so the kernel records
// credentials unlike this superuser process's.
constexpr uid_t kNobody = 65534;

// Trusts its own user only when it runs an agent that is not installed: this process
// is a stranger unless it is the superuser.
PeerTrust strangerPolicy() { return PeerTrust(::geteuid(), std::nullopt, "/nonexistent/agent"); }

// Sets only type, opcode and client_data; client_data is the id tests later read back through
// client_data() to tell which reply answered which request.
std::string requestFrame(HlmMsgOpcode opcode, std::uint64_t id) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(opcode);
  msg.set_client_data(id);
  return frame(msg.SerializeAsString());
}

// Each pass reads a header, takes the payload length from it, and stops at the first header or
// payload not wholly present. A buffer holding one whole frame and part of a second therefore
// yields one message, and the partial tail is dropped unparsed.
std::vector<HlmMsg> replies(const std::string& bytes) {
  std::vector<HlmMsg> out;
  std::size_t offset = 0;
  // offset never passes bytes.size(): the header is added only after this check and the payload
  // only after the length check below, so the unsigned subtraction cannot wrap.
  while (bytes.size() - offset >= common::ServiceFrame::kHeaderSize) {
    const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data() + offset);
    const std::size_t length = common::ServiceFrame::payloadLength(header);
    offset += common::ServiceFrame::kHeaderSize;
    if (bytes.size() - offset < length) break;
    HlmMsg msg;
    // A payload that fails to parse is flagged but still appended, so the answer count keeps
    // matching the frame count.
    EXPECT_TRUE(msg.ParseFromArray(bytes.data() + offset, static_cast<int>(length)));
    out.push_back(msg);
    offset += length;
  }
  return out;
}

// Owns the temporary root and the loop shared by every helper; loop_ is declared after root_, so
// it is destroyed first.
class GpbIntConnectionServingTest : public ::testing::Test {
 protected:
  // A connected pair whose far end the connection sees as a stranger under
  // strangerPolicy(): another user, connected from a child process, when the tests run
  // as the superuser (who is always trusted); else this process itself.
  std::pair<platform::UniqueFd, platform::UniqueFd> strangerPair() {
    // Without superuser rights the test cannot switch users, so a plain pair whose peer
    // credentials are this process's own is used.
    if (::geteuid() != 0) return testing::socketPair();
    const std::string path = root_.path() + "/s";
    // Opens the root folder to other users so the child, once running as kNobody, can reach the
    // socket path.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    // Clears any socket file left at the path so the bind below does not meet an existing file.
    platform::removeStaleSocket(path);
    // Mode 0666 lets the child, running as another user, connect.
    auto listener = platform::bindLocalSocket(path, platform::SocketType::stream, 0666, 1);
    // Any failure returns an empty pair; callers assert valid() on both ends and report it there.
    if (!listener) return {};
    platform::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, so the zero-initialized last byte stays as the
    // terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The kernel records the credentials of whoever calls connect(); the socket itself
    // stays with this process.
    const pid_t child = ::fork();
    // Groups are dropped before the gid and the gid before the uid, because after setuid the child
    // could no longer change them; success is reported only through the exit status.
    if (child == 0) {
      const bool connected =
          ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
          ::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::_exit(connected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed or failed any step means no connection is queued, so returning here
    // avoids blocking in accept.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    // Blocking accept returns at once, because the child's connect has already completed and is
    // queued on the listener.
    auto ours = platform::acceptConnection(listener.value().get(), /*nonBlocking=*/false);
    if (!ours) return {};
    // The accepted end goes to the connection; the peer socket the child connected is now held
    // only by this process.
    return {ours.take(), std::move(peer)};
  }

  // Passes until the connection has had time to read every frame and answer it.
  void pump() {
    // A fixed budget of 64 passes with no condition checked; callers read whatever replies arrived
    // within it.
    for (int i = 0; i < 64; ++i) pass(loop_);
  }

  // One request from a peer trusted as the agent (this process's own user), and its
  // reply.
  HlmMsg callTrusted(HlmMsg request) {
    // Using /proc/self/exe as the agent path makes this process's user trusted, unlike
    // strangerPolicy's absent path.
    auto [ours, peer] = testing::socketPair();
    auto connection =
        GpbIntConnection::create(loop_, ours.release(), platform::Clock::system(),
                                 PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe"));
    connection->resume();
    // Type and client_data are overwritten here, so helpers and callers set only the opcode and
    // payload.
    request.set_type(HLM_MSG_REQUEST);
    request.set_client_data(1);
    // A large request fills the socket's buffer: it is written while the loop reads.
    std::atomic<bool> written = false;
    // The writer needs its own thread because writeAll blocks once the socket buffer fills, and
    // only the loop on this thread drains it.
    std::thread writer([&, fd = peer.get()] {
      writeAll(fd, frame(request.SerializeAsString()));
      written = true;
    });
    std::string received;
    // Passes until the writer is done and at least one whole reply has arrived, capped at 100000
    // passes so a connection that never answers still ends the loop, and the count check then
    // reports it.
    for (int i = 0; i < 100000 && (!written || replies(received).empty()); ++i) {
      pass(loop_);
      received += readAvailable(peer.get());
    }
    writer.join();
    // Extra passes collect any further replies, so a second, duplicate answer would fail the count
    // check.
    pump();
    const auto answers = replies(received + readAvailable(peer.get()));
    // Closing and one more pass let the loop drop this connection before the next call reuses
    // loop_.
    connection->close();
    pass(loop_);
    EXPECT_EQ(answers.size(), 1u) << "opcode " << request.opcode();
    // An empty message on failure keeps callers' field reads defined; the count check has already
    // recorded the failure.
    return answers.empty() ? HlmMsg() : answers[0];
  }

  static HlmMsg setVpnName(const std::string& name) {
    HlmMsg request;
    request.set_opcode(HLM_REQ_SET_VPN_NAME);
    request.set_vpn_name(name);
    return request;
  }
  // Each field is set only when given, so nullopt leaves it unset rather than empty; the oversized
  // tests rely on this to send one field alone.
  static HlmMsg setKoAccount(std::optional<std::string> account,
                             std::optional<std::string> tickets) {
    HlmMsg request;
    request.set_opcode(HLM_REQ_SET_KOACCOUNT);
    HlmKoAccount* stored = request.mutable_koaccount_request()->mutable_account();
    if (account) stored->set_account(*account);
    if (tickets) stored->set_tickets(*tickets);
    return request;
  }
  static HlmMsg bare(HlmMsgOpcode opcode) {
    HlmMsg request;
    request.set_opcode(opcode);
    return request;
  }

  platform::testing::TemporaryRoot root_;
  ConnectionLoop loop_;
};

// For a stranger, both gets and the kill-switch set are denied while PING is answered without an
// error. The log still gains only one "Refused request" line per connection, so after round n the
// total is n.
TEST_F(GpbIntConnectionServingTest, RefusalIsLoggedOncePerConnection) {
  platform::LogCapture log;
  // The capture spans both connections, so the expected total grows by one per round.
  auto refusals = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Refused request");
    });
  };
  for (int connectionNumber = 1; connectionNumber <= 2; ++connectionNumber) {
    auto [ours, peer] = strangerPair();
    ASSERT_TRUE(ours.valid() && peer.valid());
    auto connection = GpbIntConnection::create(loop_, ours.release(), platform::Clock::system(),
                                               strangerPolicy());
    // Confirms the premise first, so a denial below comes from trust and not from a broken pair.
    ASSERT_FALSE(connection->isTrusted());
    connection->resume();
    writeAll(peer.get(), requestFrame(HLM_REQ_GET_VPN_NAME, 1) +
                             requestFrame(HLM_REQ_SET_KILL_SWITCH, 2) +
                             requestFrame(HLM_REQ_GET_VPN_NAME, 3) + requestFrame(HLM_REQ_PING, 4));
    pump();

    const auto answers = replies(readAvailable(peer.get()));
    ASSERT_EQ(answers.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answers[i].error(), GpbIntConnection::kPermissionDenied) << i;
    }
    EXPECT_FALSE(answers[3].has_error());
    EXPECT_EQ(refusals(), connectionNumber);
    connection->close();
    pass(loop_);
  }
}

// With no settings folder, the write fails with ENOENT; the reply holds only the fixed text, while
// the log adds the errno text in brackets.
TEST_F(GpbIntConnectionServingTest, FailedSettingsWriteAnswersItsTextAndLogsWhy) {
  // Nothing has made the settings folder, so the write cannot create its file.
  auto [ours, peer] = testing::socketPair();
  auto connection =
      GpbIntConnection::create(loop_, ours.release(), platform::Clock::system(),
                               PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe"));
  ASSERT_TRUE(connection->isTrusted());
  connection->resume();
  // Capture starts after setup, so only lines logged while serving the request are seen.
  platform::LogCapture log;
  HlmMsg request;
  request.set_type(HLM_MSG_REQUEST);
  request.set_opcode(HLM_REQ_SET_VPN_NAME);
  request.set_client_data(1);
  request.set_vpn_name("VPN");
  writeAll(peer.get(), frame(request.SerializeAsString()));
  pump();

  const auto answers = replies(readAvailable(peer.get()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "Vpn name couldn't be written to file");
  EXPECT_TRUE(
      log.contains("Vpn name couldn't be written to file [" + platform::errnoText(ENOENT) + "]"));
}

// A name exactly kMaxVpnNameBytes long is accepted, showing the limit is inclusive. One byte over
// either limit is refused with its named error, and the final gets show the earlier values
// unchanged.
TEST_F(GpbIntConnectionServingTest, OversizedValuesAreRefusedAndTheStoredAccountKept) {
  // Creates the settings folder so the first writes can succeed.
  std::filesystem::create_directories(std::filesystem::path(ConfigPlist::path()).parent_path());
  ASSERT_FALSE(callTrusted(setKoAccount("account", "tickets")).has_error());
  ASSERT_FALSE(
      callTrusted(setVpnName(std::string(GpbIntConnection::kMaxVpnNameBytes, 'n'))).has_error());

  EXPECT_EQ(
      callTrusted(setVpnName(std::string(GpbIntConnection::kMaxVpnNameBytes + 1, 'n'))).error(),
      GpbIntConnection::kVpnNameTooLong);
  // One byte over the archive limit, sent once as tickets alone and once as account alone, so each
  // field is checked on its own.
  const std::string tooLarge(GpbIntConnection::kMaxAccountArchiveBytes + 1, 't');
  EXPECT_EQ(callTrusted(setKoAccount(std::nullopt, tooLarge)).error(),
            GpbIntConnection::kAccountTooLarge);
  EXPECT_EQ(callTrusted(setKoAccount(tooLarge, std::nullopt)).error(),
            GpbIntConnection::kAccountTooLarge);

  const HlmMsg stored = callTrusted(bare(HLM_REQ_GET_KOACCOUNT));
  EXPECT_EQ(stored.koaccount_response().account().account(), "account");
  EXPECT_EQ(stored.koaccount_response().account().tickets(), "tickets");
  EXPECT_EQ(callTrusted(bare(HLM_REQ_GET_VPN_NAME)).vpn_name(),
            std::string(GpbIntConnection::kMaxVpnNameBytes, 'n'));
}

// For each unreadable kind of file, all three writes fail with their fixed texts and every planted
// file keeps its inode and size. With the files absent, removal writes nothing and the first set
// creates the file.
TEST_F(GpbIntConnectionServingTest, ASettingsFileThatCannotBeReadIsNeverRewrittenFromEmpty) {
  // The VPN name lives in config.plist, the account in the peer's own file (the same one
  // for the superuser).
  std::vector<std::string> files{ConfigPlist::path()};
  // Adds the account path only when it differs, so no file is planted or checked twice.
  if (AccountFile(::geteuid()).path() != files[0]) files.push_back(AccountFile(::geteuid()).path());
  std::filesystem::create_directories(std::filesystem::path(files[0]).parent_path());
  const auto plantBytes = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path) << bytes;
  };
  // The cases are truncated XML, a plist whose root is an array, a file past
  // ConfigPlist::kMaxFileBytes, and a FIFO.
  const struct {
    const char* name;
    std::function<void(const std::string& path)> plant;
  } cases[] = {
      {"damaged",
       [&](const std::string& path) {
         plantBytes(path, "<plist version=\"1.0\"><dict><key>koAccount</key>");
       }},
      {"not a dictionary",
       [&](const std::string& path) {
         plantBytes(path, "<plist version=\"1.0\"><array><string>x</string></array></plist>");
       }},
      {"over the reader's limit",
       [&](const std::string& path) {
         // The padding alone is kMaxFileBytes long, so with the markup around it the file exceeds
         // the limit.
         plantBytes(path, "<plist version=\"1.0\"><dict><key>k</key><string>" +
                              std::string(ConfigPlist::kMaxFileBytes, 'x') +
                              "</string></dict></plist>");
       }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records inode and size of each planted file to compare after the writes.
    std::vector<struct stat> before(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Removes the previous case's file first, since mkfifo fails when the path already exists.
      std::filesystem::remove(files[i]);
      c.plant(files[i]);
      ASSERT_EQ(::lstat(files[i].c_str(), &before[i]), 0);
    }

    EXPECT_EQ(callTrusted(setVpnName("VPN")).error(), "Vpn name couldn't be written to file");
    EXPECT_EQ(callTrusted(setKoAccount("account", "tickets")).error(),
              "KoAcount couldn't be written to file");
    EXPECT_EQ(callTrusted(bare(HLM_REQ_REMOVE_KOACCOUNT)).error(),
              "Remove account couldn't be written to file");

    for (std::size_t i = 0; i < files.size(); ++i) {
      struct stat after {};
      ASSERT_EQ(::lstat(files[i].c_str(), &after), 0);
      // A changed inode or size would show the file was replaced or rewritten.
      EXPECT_EQ(after.st_ino, before[i].st_ino) << files[i];
      EXPECT_EQ(after.st_size, before[i].st_size) << files[i];
    }
  }

  // No file yet is not a failure: the first write makes it, and removing nothing writes
  // nothing.
  for (const auto& file : files) std::filesystem::remove(file);
  // With no files, removing the account succeeds and leaves no file; files.back() is the account
  // file, or config.plist when the two coincide.
  EXPECT_FALSE(callTrusted(bare(HLM_REQ_REMOVE_KOACCOUNT)).has_error());
  EXPECT_FALSE(std::filesystem::exists(files.back()));
  EXPECT_FALSE(callTrusted(setVpnName("VPN")).has_error());
  EXPECT_EQ(callTrusted(bare(HLM_REQ_GET_VPN_NAME)).vpn_name(), "VPN");
}

// A readable hand-written file without an account is still rewritten on removal: the inode
// changes, the mode becomes 0600, and its other keys survive.
TEST_F(GpbIntConnectionServingTest, RemovingTheAccountRewritesAReadableFileAccountOrNot) {
  const std::string path = AccountFile(::geteuid()).path();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A file written by hand: readable, without an account, open to others.
  std::ofstream(path) << "<plist version=\"1.0\"><dict><key>otherKey</key>"
                         "<string>kept</string></dict></plist>";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  EXPECT_FALSE(callTrusted(bare(HLM_REQ_REMOVE_KOACCOUNT)).has_error());
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was not written back";
  // Masks off the file type bits so only the permissions are compared.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(AccountFile(::geteuid()).read(),
            (platform::PropertyValue::Dictionary{{"otherKey", platform::PropertyValue("kept")}}));
}

// An embedded newline, a control byte, a trailing semicolon and the empty string are each refused
// with the generic incomplete-profile error.
TEST_F(GpbIntConnectionServingTest, ServerAddressesThatAreNotAHostOrAnIpAddressAreRefused) {
  for (const std::string& address :
       {std::string("vpn.example.com\nremote 203.0.113.9;"), std::string("198.51.100.7\x01"),
        std::string("vpn.example.com;"), std::string()}) {
    HlmMsg request;
    request.set_opcode(HLM_REQ_INSERT_PROFILE);
    HlmProfile* profile = request.mutable_profile_request();
    profile->set_vpn_name("vpn");
    profile->set_remote_address(address);
    profile->set_xauth_name("name");
    profile->set_xauth_password("password");
    EXPECT_EQ(callTrusted(request).error(), "Profile request incomplete") << address;
  }
  // A sound address passes on to the keychain, which holds no identity here.
  HlmMsg request;
  request.set_opcode(HLM_REQ_INSERT_PROFILE);
  HlmProfile* profile = request.mutable_profile_request();
  profile->set_vpn_name("vpn");
  profile->set_remote_address("vpn.example.com");
  profile->set_xauth_name("name");
  profile->set_xauth_password("password");
  // Only the text is compared: any other error, here from the empty keychain, shows the address
  // check passed.
  EXPECT_NE(callTrusted(request).error(), "Profile request incomplete");
}

// Each of these names is refused and logged, whether it sits in the xauth name or the user-defined
// name: one with a zero byte, an escape or control byte, invalid UTF-8, or U+FFFF.
TEST_F(GpbIntConnectionServingTest, ProfileNamesThePreferencesCannotHoldWholeAreRefused) {
  const auto insert = [](const std::string& xAuthName, const std::optional<std::string>& name,
                         const std::string& password) {
    HlmMsg request;
    request.set_opcode(HLM_REQ_INSERT_PROFILE);
    HlmProfile* profile = request.mutable_profile_request();
    profile->set_vpn_name("vpn");
    profile->set_remote_address("vpn.example.com");
    profile->set_xauth_name(xAuthName);
    profile->set_xauth_password(password);
    if (name) profile->set_user_defined_name(*name);
    return request;
  };
  // The explicit length of 5 keeps the embedded zero byte; a plain literal would stop at it.
  const std::string cut("ev\0il", 5);
  const struct {
    const char* name;
    HlmMsg request;
  } refused[] = {
      {"xauth name with a zero byte", insert(cut, std::nullopt, "password")},
      {"profile name with a zero byte", insert("name", cut, "password")},
      {"xauth name with an escape", insert("name\x1B[2J", std::nullopt, "password")},
      {"profile name with a control character", insert("name", "VPN\x01", "password")},
      {"profile name not UTF-8", insert("name", "\xC3\x28", "password")},
      {"xauth name U+FFFF", insert("\xEF\xBF\xBF", std::nullopt, "password")},
  };
  for (const auto& c : refused) {
    // A fresh capture per case, so each log check sees only its own request.
    platform::LogCapture log;
    EXPECT_EQ(callTrusted(c.request).error(), "Profile request incomplete") << c.name;
    EXPECT_TRUE(log.contains(
        "Profile request refused: a name is not text the network preferences can hold"))
        << c.name;
  }
  // The password is kept whole, as bytes, in the keychain: any byte may pass on to it,
  // which holds no identity here.
  EXPECT_NE(callTrusted(insert("name", "VPN", cut + "\x01")).error(), "Profile request incomplete");
}

// Runs out of memory serializing the first `failures` replies.
class StarvedConnection final : public GpbIntConnection {
 public:
  // Calls new directly because the constructor is private, which std::make_shared cannot reach.
  static std::shared_ptr<StarvedConnection> create(ConnectionLoop& loop, int fd, int failures) {
    return std::shared_ptr<StarvedConnection>(new StarvedConnection(loop, fd, failures));
  }

 protected:
  // Each call while failures_ is positive uses one failure up and throws bad_alloc; with a count
  // of N, the first N replies are lost and later ones are encoded by the base class.
  std::string serialize(const HlmMsg& reply) const override {
    if (failures_ > 0) {
      --failures_;
      throw std::bad_alloc();
    }
    return GpbIntConnection::serialize(reply);
  }

 private:
  StarvedConnection(ConnectionLoop& loop, int fd, int failures)
      : GpbIntConnection(loop, fd, platform::Clock::system(), strangerPolicy()),
        failures_(failures) {}
  // mutable because serialize is const yet must count down.
  mutable int failures_;
};

// With one failure, the first PING's reply is dropped and logged, and the second is answered with
// client_data 2.
TEST_F(GpbIntConnectionServingTest, AReplyWithoutMemoryIsLoggedAndTheConnectionGoesOn) {
  auto [ours, peer] = testing::socketPair();
  auto connection = StarvedConnection::create(loop_, ours.release(), 1);
  connection->resume();
  platform::LogCapture log;
  writeAll(peer.get(), requestFrame(HLM_REQ_PING, 1) + requestFrame(HLM_REQ_PING, 2));
  pump();

  EXPECT_TRUE(log.contains("GpbIntConnection: Out of memory for response"));
  const auto answers = replies(readAvailable(peer.get()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].client_data(), 2u);
  // A non-negative fd shows the failure did not close the connection.
  EXPECT_GE(connection->fd(), 0);
}

}  // namespace
}  // namespace warrend
