/*
 * Drives CommandLine end to end: each test builds it over files in a temporary directory and a
 * Deployment with a virtual clock and fake host facts, runs an argument list, then checks the exit
 * status, the error stream and the envelope the collector got or the cache left behind.
 * delivered() expects exactly one request on the fixture's collector, so tests needing another
 * delivery build their own collector.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "pemmit-send/CommandLine.h"
#include "pemmit-send/TelemetryProto.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "pemmit-send/tests/TestFiles.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace pemmit {
namespace {

namespace fs = std::filesystem;
using platform::readFile;
using testing::writeFile;
using Types = std::vector<std::int32_t>;

// Copies the repeated type numbers into a vector so whole lists compare at once, e.g. install
// gives {13, 0, 4}.
Types typesOf(const proto::Event& event) { return Types(event.type().begin(), event.type().end()); }

class CommandLineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::clearProxyEnvironment(); }

  // Creating config/ creates the product folder too, whose presence makes a record's product
  // variant 1.
  CommandLineTest() { fs::create_directories(fs::path(root_.path()) / "product/config"); }

  // The paths follow the order of Files' members: product folder, guid, cookie tag, cache.
  CommandLine::Files files() const {
    return {root_ / "product", root_ / "product/config/guid", root_ / "product/config/cookie.tag",
            root_ / "product/config/pemmit.cache"};
  }

  // Production and staging share the url, so either choice reaches the collector.
  static Deployment deployment(const std::string& url, const std::string& caFile) {
    return Deployment{url, url, caFile, std::make_shared<platform::VirtualClock>(),
                      std::make_shared<platform::FakeHostFacts>()};
  }
  static Deployment deployment(const testing::LoopbackCollector& collector) {
    return deployment(collector.url(), collector.caFile());
  }
  static Deployment unreachable() { return deployment(testing::closedPortUrl(), ""); }

  int run(const std::vector<std::string>& arguments) {
    errors_.str("");
    return CommandLine(files(), deployment(collector_)).run(arguments, errors_);
  }

  // The one envelope the run delivered.
  proto::Envelope delivered() const {
    const auto requests = collector_.requests();
    proto::Envelope envelope;
    // EXPECT, not ASSERT, because the method returns a value; on a wrong count the failure is
    // recorded and the last body, or an empty envelope, is returned.
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) {
      EXPECT_TRUE(envelope.ParseFromString(requests.back().body));
    }
    return envelope;
  }

  const platform::testing::TemporaryDirectory root_;
  testing::LoopbackCollector collector_;
  std::ostringstream errors_;
};

TEST_F(CommandLineTest, EachEventTakesTheVpnNameReadBeforeIt) {
  EXPECT_EQ(run({"--event=install", "--vpnname=X", "--event=13.0.5.3", "--verbose", "vpnname=Y",
                 "--vpnname=", "--event=update"}),
            0);
  EXPECT_EQ(errors_.str(), "");
  EXPECT_FALSE(fs::exists(files().cache));

  const proto::Envelope envelope = delivered();
  ASSERT_EQ(envelope.record_size(), 3);
  EXPECT_FALSE(envelope.record(0).identity().has_vpn_name());
  EXPECT_EQ(typesOf(envelope.record(0).event(0)), (Types{13, 0, 4}));
  EXPECT_EQ(envelope.record(1).identity().vpn_name(), "X");
  EXPECT_EQ(typesOf(envelope.record(1).event(0)), (Types{13, 0, 5, 3}));
  EXPECT_TRUE(envelope.record(2).identity().has_vpn_name());
  EXPECT_EQ(envelope.record(2).identity().vpn_name(), "");
  EXPECT_EQ(typesOf(envelope.record(2).event(0)), (Types{13, 0, 3}));
  // Without the installation's files there is no guid, partner or parameter.
  EXPECT_FALSE(envelope.record(0).identity().has_guid());
  EXPECT_FALSE(envelope.record(0).product().has_partner_id());
  EXPECT_EQ(envelope.record(0).event(0).params_size(), 0);
  EXPECT_EQ(envelope.record(0).product().version(), "4.8.2");
  EXPECT_EQ(envelope.record(0).product().internal_version(), 723);
  EXPECT_EQ(envelope.record(0).product().code(), 80);
}

// Each bad argument is reported in full and makes the exit status 1, yet 13.0.4 and install, which
// give the same numbers, still go out in one record.
TEST_F(CommandLineTest, InvalidNamesAreReportedWhileTheOtherEventsStillGo) {
  EXPECT_EQ(run({"--event=13.0.4", "--event=bad", "--event=", "--event=Install", "--event=install",
                 "--event=13.0.5.3.1"}),
            1);
  EXPECT_EQ(errors_.str(),
            "Invalid event name '--event=bad'\n"
            "Invalid event name '--event='\n"
            "Invalid event name '--event=Install'\n"
            "Invalid event name '--event=13.0.5.3.1'\n");
  const proto::Envelope envelope = delivered();
  ASSERT_EQ(envelope.record_size(), 1);
  ASSERT_EQ(envelope.record(0).event_size(), 2);
  EXPECT_EQ(typesOf(envelope.record(0).event(0)), typesOf(envelope.record(0).event(1)));
}

// The unreachable first run caches its event and still exits 0; the second, without arguments,
// delivers the cached event and removes the cache.
TEST_F(CommandLineTest, ARunWithoutEventsSendsWhatEarlierRunsCached) {
  EXPECT_EQ(CommandLine(files(), unreachable())
                .run(std::vector<std::string>{"--event=uninstall"}, errors_),
            0);
  ASSERT_TRUE(fs::exists(files().cache));

  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(typesOf(delivered().record(0).event(0)), (Types{13, 0, 5, 3}));
  EXPECT_FALSE(fs::exists(files().cache));
}

// Whitespace around the contents, \r\n and tabs included, is trimmed; a guid file holding only a
// newline still gives a present empty guid, while a whitespace-only tag gives none. Non-ASCII
// bytes pass unchanged; a 255-character tag is kept, a 256-character one dropped.
TEST_F(CommandLineTest, GuidAndCookieTagFilesAreTrimmedAndOptional) {
  struct Case {
    std::optional<std::string> guidFile;
    std::optional<std::string> cookieFile;
    std::optional<std::string> guid;
    std::optional<std::string> tag;
  } cases[] = {
      {"  8c2f-01\r\n", "tag-7 \n", "8c2f-01", "tag-7"},
      {"\n", "\t \n", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"caf\xC3\xA9\n", "caf\xC3\xA9\n", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"g", std::string(255, 't'), "g", std::string(255, 't')},
      {"g", std::string(256, 't'), "g", std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    fs::remove(files().guid);
    fs::remove(files().cookieTag);
    if (c.guidFile) writeFile(files().guid, *c.guidFile);
    if (c.cookieFile) writeFile(files().cookieTag, *c.cookieFile);
    // A collector per case, so its requests hold only this case's delivery.
    const testing::LoopbackCollector collector;
    ASSERT_EQ(CommandLine(files(), deployment(collector))
                  .run(std::vector<std::string>{"--event=install", "--event=update"}, errors_),
              0);
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    proto::Envelope envelope;
    ASSERT_TRUE(envelope.ParseFromString(requests[0].body));
    const proto::Record& record = envelope.record(0);

    EXPECT_EQ(record.identity().has_guid(), c.guid.has_value());
    EXPECT_EQ(record.identity().guid(), c.guid.value_or(""));
    EXPECT_EQ(record.product().has_partner_id(), c.tag.has_value());
    EXPECT_EQ(record.product().partner_id(), c.tag.value_or(""));
    // A tag appears both as the partner id and as a "ppiId" parameter on every event.
    for (const proto::Event& event : record.event()) {
      ASSERT_EQ(event.params_size(), c.tag ? 1 : 0);
      if (c.tag) {
        EXPECT_EQ(event.params(0).key(), "ppiId");
        EXPECT_EQ(event.params(0).value(), *c.tag);
      }
    }
  }
}

TEST_F(CommandLineTest, TheProductCountsAsInstalledWhileItsFolderExists) {
  EXPECT_EQ(run({"--event=install"}), 0);
  EXPECT_EQ(delivered().record(0).product().variant(), 1);

  fs::remove_all(files().productFolder);
  // run() would send to collector_, which already holds the first request.
  const testing::LoopbackCollector collector;
  EXPECT_EQ(CommandLine(files(), deployment(collector))
                .run(std::vector<std::string>{"--event=uninstall"}, errors_),
            0);
  proto::Envelope envelope;
  ASSERT_EQ(collector.requests().size(), 1u);
  ASSERT_TRUE(envelope.ParseFromString(collector.requests()[0].body));
  EXPECT_TRUE(envelope.record(0).product().has_variant());
  // Without the folder, variant is still present, set to 0.
  EXPECT_EQ(envelope.record(0).product().variant(), 0);
}

TEST_F(CommandLineTest, AnUnreachableCollectorKeepsTheEventsAndTheExitStatus) {
  EXPECT_EQ(CommandLine(files(), unreachable())
                .run(std::vector<std::string>{"--event=install", "--event=install"}, errors_),
            0);
  proto::Envelope envelope;
  // A missing cache reads as "", which parses to an empty envelope and fails the record count
  // instead.
  ASSERT_TRUE(envelope.ParseFromString(readFile(files().cache).value_or("")));
  ASSERT_EQ(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).event_size(), 2);
}

}  // namespace
}  // namespace pemmit
