/*
 * Tests Syslog's reading of the session message store, which is written under a temporary root. It
 * covers which senders count, how connectionLog picks its first line and its time floor, how tail
 * keeps the last lines, and how a store larger than the read window is cut. Each test writes the
 * store with writeStore and then calls Syslog's static functions. Times come out in UTC because
 * the fixture sets TZ and calls tzset before any test body runs.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/session/Syslog.h"

namespace quillet::session {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kStart = 1'700'000'000;

class SyslogTest : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so TZ is already UTC when tzset rereads it;
  // every expected clock time below depends on that.
  SyslogTest() { ::tzset(); }
  ~SyslogTest() override { ::tzset(); }

  // The store path is resolved under the temporary root and its directories are created. The
  // temporary stream closes at the end of the statement, so the text is on disk before Syslog
  // reads it.
  void writeStore(const std::string& text) {
    const std::filesystem::path path = root_.resolve(Syslog::kStorePath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  platform::testing::ScopedEnvironment timeZone_{"TZ", "UTC"};
  platform::testing::TemporaryRoot root_;
};

TEST_F(SyslogTest, SendersOfTheIpsecDaemonTheSessionManagerAndTheProduct) {
  // The daemon and session manager names match only exactly and case-sensitively. A sender that
  // contains the product's reverse-domain name anywhere matches, but a shortened prefix of it does
  // not.
  for (const char* sender :
       {"racoon", "nesessionmanager", "com.korvel.osx.halcyra", "x.com.korvel"}) {
    EXPECT_TRUE(Syslog::senderMatches(sender)) << sender;
  }
  for (const char* sender : {"", "racoon2", "kernel", "com.korve", "Racoon"}) {
    EXPECT_FALSE(Syslog::senderMatches(sender)) << sender;
  }
}

TEST_F(SyslogTest, WithoutAStoreThereIsNoLog) {
  // A missing store gives no connection log at all, but tail gives an empty string.
  EXPECT_EQ(Syslog::connectionLog(0), std::nullopt);
  EXPECT_EQ(Syslog::tail(10), "");
}

TEST_F(SyslogTest, ConnectionLogStartsAtTheLastAttemptAndKeepsOnlyRecentLinesOfOurSenders) {
  writeStore(
      "[Time 1699999999] [Sender racoon] [Message too old]\n"
      "[Time 1700000000] [Sender racoon] [Message first]\n"
      "[Time 1700000001] [Sender kernel] [Message not ours]\n"
      "[Time 1700000002] [Sender nesessionmanager] [Message Connecting (1)]\n"
      "[Message before its time] [Time 1700000003] [Sender racoon]\n"
      "[Time 1700000004] [Message before its sender] [Sender racoon]\n"
      "[Time 1700000005] [Sender com.korvel.helper] [Level 5] [Message phase \\[2\\] done]\n"
      "garbage line\n"
      "[Time 1700000065] [Sender racoon] [Message last]\n");
  // Lines are dropped if they fall before the start time, come from other senders, have Time,
  // Sender and Message out of order, or cannot be parsed. The log begins at the last Connecting
  // line. An extra Level field is allowed, and escaped brackets lose their backslashes. Times are
  // offsets from kStart: +2 is 22:13:22 and +65 is 22:14:25.
  EXPECT_EQ(Syslog::connectionLog(kStart),
            "22:13:22 nesessionmanager:Connecting (1)\n"
            "22:13:25 com.korvel.helper:phase [2] done\n"
            "22:14:25 racoon:last");
  // Before any attempt the log starts at its first line.
  writeStore(
      "[Time 1700000000] [Sender racoon] [Message first]\n"
      "[Time 1700000001] [Sender racoon] [Message second]");
  EXPECT_EQ(Syslog::connectionLog(kStart), "22:13:20 racoon:first\n22:13:21 racoon:second");
  // With the start two seconds after the last line nothing remains, and the result is nullopt
  // rather than an empty string.
  EXPECT_EQ(Syslog::connectionLog(kStart + 2), std::nullopt);
}

TEST_F(SyslogTest, TailKeepsTheLastLinesWhateverTheirTime) {
  writeStore(
      "[Time 10] [Sender racoon] [Message one]\n"
      "[Time 1700000000] [Sender racoon] [Message Connecting (2)]\n"
      "[Time 1700000001] [Sender kernel] [Message not ours]\n"
      "[Time 1700000002] [Sender racoon] [Message three]\n");
  // No time floor applies here: tail(2) keeps the last two of our sender's lines, tail(5) returns
  // all three, and time 10 formats as 00:00:10.
  EXPECT_EQ(Syslog::tail(2), "22:13:20 racoon:Connecting (2)\n22:13:22 racoon:three");
  EXPECT_EQ(Syslog::tail(5),
            "00:00:10 racoon:one\n22:13:20 racoon:Connecting (2)\n22:13:22 racoon:three");
  EXPECT_EQ(Syslog::tail(0), "");
}

TEST_F(SyslogTest, AStoreOverItsLimitIsReadFromItsNewestPart) {
  // 33 MiB of old messages of our sender, then the attempt of interest.
  const std::string old =
      "[Time 1600000000] [Sender racoon] [Message old " + std::string(1000, 'o') + "]\n";
  std::string store;
  store.reserve(34 * 1024 * 1024);
  while (store.size() < 33 * 1024 * 1024) store += old;
  store +=
      "[Time 1700000000] [Sender racoon] [Message Connecting (3)]\n"
      "[Time 1700000001] [Sender racoon] [Message phase 1 failed]\n";
  writeStore(store);
  // Only the newest part of the store is read, so the old lines are never reached and both calls
  // give what a small store would.
  EXPECT_EQ(Syslog::connectionLog(kStart),
            "22:13:20 racoon:Connecting (3)\n22:13:21 racoon:phase 1 failed");
  EXPECT_EQ(Syslog::tail(2), "22:13:20 racoon:Connecting (3)\n22:13:21 racoon:phase 1 failed");
}

TEST_F(SyslogTest, TheCutOfTheNewestPartDropsOnlyAMessageItSplits) {
  // The read window is taken to be the last 32 MiB of the store.
  constexpr std::size_t kWindow = 32 * 1024 * 1024;
  const std::string attempt = "[Time 1700000000] [Sender racoon] [Message Connecting (131)]\n";
  const std::string last = "[Time 1700000002] [Sender racoon] [Message phase 1 failed]\n";
  const std::string kept = "22:13:20 racoon:Connecting (131)\n22:13:22 racoon:phase 1 failed";
  const std::string dropped = "22:13:22 racoon:phase 1 failed";
  struct Case {
    const char* name;
    bool olderMessage;
    // Bytes at the start of the attempt left out of the window; -1: the window starts
    // on the line end of the message before it.
    int attemptBytesCut;
    const std::string& expected;
  };
  // With attemptBytesCut 5 the window begins five bytes into the attempt, so that split line is
  // dropped and only the last message remains; with 0 or -1 the attempt stays whole.
  const Case cases[] = {
      {"window at the file start", false, 0, kept},
      {"window exactly at the attempt", true, 0, kept},
      {"window on the line end before the attempt", true, -1, kept},
      {"window in the middle of the attempt", true, 5, dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store exceeds the window only when there is an older message, so only then can the
    // window start fall on the attempt or just before it.
    std::string store = c.olderMessage ? "[Time 1600000000] [Sender racoon] [Message old]\n" : "";
    // The attempt, a long message of another sender and the last message end the store.
    const auto newest =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kWindow) + c.attemptBytesCut);
    const std::string padHead = "[Time 1700000001] [Sender kernel] ";
    // The attempt, the padding line and the last message add up to exactly newest bytes; the 1 is
    // the padding line's newline. The padding line comes from kernel, so it is filtered out in
    // every case.
    const std::size_t pad = newest - attempt.size() - last.size() - padHead.size() - 1;
    store.reserve(store.size() + newest);
    store += attempt + padHead + std::string(pad, 'p') + "\n" + last;
    writeStore(store);
    EXPECT_EQ(Syslog::connectionLog(kStart), c.expected);
  }
}

}  // namespace
}  // namespace quillet::session
