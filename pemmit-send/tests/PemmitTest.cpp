/*
 * Drives the pemmit C interface end to end against a loopback HTTPS collector, with a virtual
 * clock and fake host facts that the library shares through the Deployment. Each test gets a fresh
 * fixture whose cache lives in a temporary directory. init or reinit starts the library, and
 * enqueue and pemmit_flush act on the cache. cached and received then parse the cache file or a
 * collected request body back into an Envelope for checking. Advancing the fixture's clock moves
 * the times the library stamps, and the destructor's pemmit_fini keeps library state from leaking
 * into the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "pemmit-send/Pemmit.h"
#include "pemmit-send/TelemetryProto.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "pemmit-send/tests/TestFiles.h"
#include "platform/loopback/SelfSignedCertificate.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace pemmit {
namespace {

namespace fs = std::filesystem;
using platform::readFile;
using testing::CollectorReply;
using testing::writeFile;

// Wall time the virtual clock starts at, in seconds; expected event and send times are this plus
// whatever advance() added.
constexpr std::int64_t kStart = 1'700'000'000;
// Every enqueue sends these three event types, and the tests expect them stored in this order.
constexpr std::int32_t kInstall[] = {13, 0, 4};
// A failing status with no headers, used wherever a send must fail so that the cache is kept.
const CollectorReply kRefused{500, {}, "down for maintenance"};

class PemmitTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before any fixture is built.
  static void SetUpTestSuite() { testing::clearProxyEnvironment(); }

  PemmitTest() {
    // Comes back as an event time_zone of -210 minutes, since -12'600 / 60 = -210.
    host_->setTimeZoneOffsetSeconds(-12'600);
    // Expected back as the product's platform_version "12.5.0".
    host_->setSystemVersion({12, 5, 0});
    // Becomes the identity's hwid only when the caller sets with_hwid.
    host_->setHardwareUuid("00112233-4455-6677-8899-AABBCCDDEEFF");
    product_.code = 80;
    product_.version = "4.8.2";
    // Matches the five characters of "4.8.2".
    product_.version_length = 5;
    product_.build = 723;
    product_.installed = 1;
    product_.partner_id = "tag";
    // config_ keeps a pointer into cachePath_, a const member that lives as long as the fixture.
    config_.path = cachePath_.c_str();
  }
  ~PemmitTest() override { pemmit_fini(); }

  // The staging URL points at port 1 and is replaced only in TestServersSendToTheStagingCollector;
  // clock_ and host_ are shared, so the library sees advance() and the fake host facts.
  Deployment deployment(std::string url, std::string caFile) const {
    return Deployment{url, "https://127.0.0.1:1/staging-not-used", std::move(caFile), clock_,
                      host_};
  }
  Deployment toCollector() const { return deployment(collector_.url(), collector_.caFile()); }

  // ASSERT_EQ inside a void helper only leaves this helper on failure, not the calling test.
  void init() { ASSERT_EQ(pemmit_init(product_, config_, toCollector()), 0); }
  // Ends the running instance first, so changes to product_ or config_ since the last init take
  // effect.
  void reinit(Deployment target) {
    pemmit_fini();
    ASSERT_EQ(pemmit_init(product_, config_, std::move(target)), 0);
  }

  // Queues one event with the three kInstall types; a null vpnName or guid leaves that identity
  // field unset, and a nonzero force sends at once.
  int enqueue(const char* vpnName, std::int32_t force = 0, const char* guid = "guid-1") {
    pemmit_identity_info identity;
    identity.guid = guid;
    identity.vpn_name = vpnName;
    pemmit_event_info event;
    event.types = kInstall;
    event.type_count = 3;
    return pemmit_enqueue_event(identity, event, force);
  }

  proto::Envelope cached() const {
    proto::Envelope envelope;
    // On a missing or unparsable file the expectations fail and an empty Envelope comes back, so
    // the caller's checks report the rest.
    const auto bytes = readFile(cachePath_);
    EXPECT_TRUE(bytes.has_value()) << "no cache file";
    EXPECT_TRUE(envelope.ParseFromString(bytes.value_or("")));
    return envelope;
  }

  // An index past the requests received fails the test and yields an empty Envelope instead of
  // reading out of range.
  proto::Envelope received(std::size_t index) const {
    const auto requests = collector_.requests();
    proto::Envelope envelope;
    EXPECT_LT(index, requests.size());
    if (index < requests.size()) {
      EXPECT_TRUE(envelope.ParseFromString(requests[index].body));
    }
    return envelope;
  }

  bool cacheExists() const { return fs::exists(cachePath_); }
  void advance(std::chrono::seconds seconds) { clock_->advance(seconds); }

  const platform::testing::TemporaryDirectory root_;
  // The tests also use the .tmp and .lock paths beside this one.
  const std::string cachePath_ = root_ / "Library/VyrTulnet/config/pemmit.cache";
  testing::LoopbackCollector collector_;
  // Starts at kStart and moves only through advance().
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>(
      platform::Clock::WallTime(std::chrono::seconds(kStart)));
  const std::shared_ptr<platform::FakeHostFacts> host_ =
      std::make_shared<platform::FakeHostFacts>();
  pemmit_product_info product_;
  pemmit_config config_;
};

// A non-forced enqueue sends nothing and writes the cache owner-only (0600) with no .tmp file left
// behind. The record has proto_version 15. It has no hwid because with_hwid was not set, and no
// connection because nothing was sent.
TEST_F(PemmitTest, AnEnqueuedEventIsCachedWithItsRecordInAPrivateFile) {
  init();
  ASSERT_EQ(enqueue("Vyr"), 0);

  EXPECT_TRUE(collector_.requests().empty());
  EXPECT_EQ(fs::status(cachePath_).permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(cachePath_ + ".tmp"));
  const proto::Envelope envelope = cached();
  ASSERT_EQ(envelope.record_size(), 1);
  const proto::Record& record = envelope.record(0);
  EXPECT_EQ(record.proto_version(), 15);
  EXPECT_EQ(record.identity().guid(), "guid-1");
  EXPECT_EQ(record.identity().vpn_name(), "Vyr");
  EXPECT_FALSE(record.identity().has_hwid());
  EXPECT_FALSE(record.has_connection());

  const proto::Product& product = record.product();
  EXPECT_EQ(product.code(), 80);
  EXPECT_EQ(product.version(), "4.8.2");
  EXPECT_EQ(product.internal_version(), 723);
  EXPECT_EQ(product.variant(), 1);
  EXPECT_EQ(product.partner_id(), "tag");
  EXPECT_EQ(product.platform(), proto::PLATFORM_DESKTOP);
  EXPECT_EQ(product.platform_version(), "12.5.0");
  EXPECT_FALSE(product.has_build_variant());

  ASSERT_EQ(record.event_size(), 1);
  const proto::Event& event = record.event(0);
  EXPECT_EQ(std::vector<std::int32_t>(event.type().begin(), event.type().end()),
            (std::vector<std::int32_t>{13, 0, 4}));
  EXPECT_EQ(event.time(), kStart);
  // The constructor's -12'600 seconds divided by 60.
  EXPECT_EQ(event.time_zone(), -210);
  EXPECT_FALSE(event.has_blob());
  EXPECT_EQ(event.params_size(), 0);
}

// Two enqueues 30 seconds apart for one identity share a record with two events. The flush 30
// seconds later stamps the connection with send_time kStart + 60 and an origin, then deletes the
// delivered cache.
TEST_F(PemmitTest, FlushDeliversTheStampedCacheAndDeletesIt) {
  init();
  ASSERT_EQ(enqueue("Vyr"), 0);
  advance(std::chrono::seconds(30));
  ASSERT_EQ(enqueue("Vyr"), 0);
  advance(std::chrono::seconds(30));

  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_FALSE(cacheExists());
  const proto::Envelope envelope = received(0);
  ASSERT_EQ(envelope.record_size(), 1);
  ASSERT_EQ(envelope.record(0).event_size(), 2);
  EXPECT_EQ(envelope.record(0).event(1).time(), kStart + 30);
  EXPECT_EQ(envelope.record(0).connection().send_time(), kStart + 60);
  EXPECT_TRUE(envelope.record(0).connection().has_origin());

  // Nothing is left to send.
  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_EQ(collector_.requests().size(), 1u);
}

// Each case reinitialises against a failing target; every flush must return -1 and leave the cache
// byte for byte as it was.
TEST_F(PemmitTest, AnUndeliveredFlushKeepsTheCacheAsItWas) {
  init();
  ASSERT_EQ(enqueue("Vyr"), 0);
  const auto before = readFile(cachePath_);
  const platform::testing::SelfSignedCertificate stranger(root_ / "stranger.pem");
  CollectorReply hangUp;
  hangUp.hangUp = true;

  struct Case {
    const char* name;
    CollectorReply reply;
    Deployment target;
  } cases[] = {
      {"200 without acknowledgement", {200, {}, ""}, toCollector()},
      {"acknowledged 500", {500, {"X-QRX-Receiver-Ack: 1"}, ""}, toCollector()},
      {"collector hangs up", hangUp, toCollector()},
      {"collector down", {}, deployment(testing::closedPortUrl(), collector_.caFile())},
      {"certificate not trusted", {}, deployment(collector_.url(), stranger.pemFile())},
  };
  // Neither a 200 without the acknowledgement header nor an acknowledged 500 counts as delivered;
  // each target is moved into reinit, so it is used once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector_.setReply(c.reply);
    reinit(std::move(c.target));
    EXPECT_EQ(pemmit_flush(), -1);
    EXPECT_EQ(readFile(cachePath_), before);
  }
  // Only the first three cases reach the collector; the closed port and the untrusted certificate
  // fail before any request arrives.
  EXPECT_EQ(collector_.requests().size(), 3u);
}

// An event joins the last record only when its identity matches. A, A make a record of 2; B starts
// one, and A after B starts another. A without a guid differs from A with one, so it starts a
// record that the next such event joins. The null name and guid start the last, giving 2, 1, 1, 2,
// 1.
TEST_F(PemmitTest, OnlyTheLastRecordTakesEventsOfTheSameIdentity) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  ASSERT_EQ(enqueue("A"), 0);
  ASSERT_EQ(enqueue("B"), 0);
  ASSERT_EQ(enqueue("A"), 0);
  ASSERT_EQ(enqueue("A", 0, nullptr), 0);
  ASSERT_EQ(enqueue("A", 0, nullptr), 0);
  ASSERT_EQ(enqueue(nullptr, 0, nullptr), 0);

  const proto::Envelope envelope = cached();
  std::vector<int> events;
  for (const proto::Record& record : envelope.record()) events.push_back(record.event_size());
  EXPECT_EQ(events, (std::vector<int>{2, 1, 1, 2, 1}));
  EXPECT_FALSE(envelope.record(3).identity().has_guid());
  EXPECT_FALSE(envelope.record(4).identity().has_vpn_name());
}

TEST_F(PemmitTest, ARecordOfAnotherLayoutNeverTakesNewEvents) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  proto::Envelope envelope = cached();
  // With proto_version 14 the record no longer matches the current layout, so the next event for
  // the same identity starts a second record.
  envelope.mutable_record(0)->set_proto_version(14);
  writeFile(cachePath_, envelope.SerializeAsString());

  ASSERT_EQ(enqueue("A"), 0);
  EXPECT_EQ(cached().record_size(), 2);
}

TEST_F(PemmitTest, ACacheThatReachesItsSizeLimitIsSentAtOnce) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  const std::string oneEvent = readFile(cachePath_).value();
  proto::Envelope twoEvents = cached();
  *twoEvents.mutable_record(0)->add_event() = twoEvents.record(0).event(0);
  // limit is the serialized size of one record holding two events, so the second enqueue in each
  // step reaches it; the first two steps show the comparison is inclusive.
  const auto limit = static_cast<std::uint64_t>(twoEvents.ByteSizeLong());

  // One byte below the limit: cached, nothing sent.
  config_.max_size = limit + 1;
  reinit(toCollector());
  ASSERT_EQ(enqueue("A"), 0);
  EXPECT_TRUE(collector_.requests().empty());
  EXPECT_EQ(cached().record(0).event_size(), 2);

  // Exactly at the limit: sent, and the delivered cache is deleted.
  writeFile(cachePath_, oneEvent);
  config_.max_size = limit;
  reinit(toCollector());
  ASSERT_EQ(enqueue("A"), 0);
  EXPECT_EQ(collector_.requests().size(), 1u);
  EXPECT_EQ(received(0).record(0).event_size(), 2);
  EXPECT_FALSE(cacheExists());

  // Over the limit with the collector refusing: the oldest event makes room.
  writeFile(cachePath_, oneEvent);
  config_.max_size = limit - 1;
  reinit(toCollector());
  collector_.setReply(kRefused);
  // The 5 seconds give the new event the time kStart + 5, telling it apart from the dropped one at
  // kStart.
  advance(std::chrono::seconds(5));
  ASSERT_EQ(enqueue("A"), 0);
  const proto::Envelope kept = cached();
  ASSERT_EQ(kept.record_size(), 1);
  ASSERT_EQ(kept.record(0).event_size(), 1);
  EXPECT_EQ(kept.record(0).event(0).time(), kStart + 5);
  // The failed send's stamp is saved with the record.
  EXPECT_EQ(kept.record(0).connection().send_time(), kStart + 5);
}

// An event exactly 45 days old is kept, and one a second older is dropped. After the third enqueue
// the "old" record is gone, and two records remain.
TEST_F(PemmitTest, EventsOlderThanTheAgeLimitAreDropped) {
  init();
  ASSERT_EQ(enqueue("old"), 0);
  advance(std::chrono::hours(24 * 45));
  ASSERT_EQ(enqueue("exactly 45 days later"), 0);
  EXPECT_EQ(cached().record_size(), 2);

  advance(std::chrono::seconds(1));
  ASSERT_EQ(enqueue("later still"), 0);
  proto::Envelope envelope = cached();
  ASSERT_EQ(envelope.record_size(), 2);
  EXPECT_EQ(envelope.record(0).identity().vpn_name(), "exactly 45 days later");

  // A flush strips before it sends: a cache of stale events sends nothing and goes.
  advance(std::chrono::hours(24 * 46));
  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_TRUE(collector_.requests().empty());
  EXPECT_FALSE(cacheExists());
}

// With the default reply a forced event is delivered and nothing is cached. Once refused, enqueue
// still returns 0, logs the missing acknowledgement and caches the record with the failed send's
// stamp, kStart, as the clock never moved.
TEST_F(PemmitTest, AForcedEventIsSentAtOnceAndOnlyCachedWhenUndelivered) {
  init();
  ASSERT_EQ(enqueue("now", 1), 0);
  EXPECT_EQ(collector_.requests().size(), 1u);
  EXPECT_FALSE(cacheExists());

  collector_.setReply(kRefused);
  platform::LogCapture log;
  ASSERT_EQ(enqueue("now", 1), 0);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"pemmit_send: 'Receiver-Ack:' value not present."});
  const proto::Envelope envelope = cached();
  ASSERT_EQ(envelope.record_size(), 1);
  EXPECT_EQ(envelope.record(0).connection().send_time(), kStart);
}

// A flush with no cache file returns 0 without a request. An unparsable cache is logged, deleted
// and also answered with 0.
TEST_F(PemmitTest, AFlushWithoutACacheSendsNothingAndACorruptCacheIsDeleted) {
  init();
  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_TRUE(collector_.requests().empty());

  writeFile(cachePath_, "\x0A\x7F");
  platform::LogCapture log;
  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_FALSE(cacheExists());
  EXPECT_TRUE(log.contains("pemmit_load: Pemmit::Envelope::ParseFromString() failed."));
  EXPECT_TRUE(collector_.requests().empty());
}

// The damaged part is dropped rather than failing the whole cache: the A record saved before it
// and the B record added after it both arrive.
TEST_F(PemmitTest, AnEventAddedToADamagedCacheIsStillDelivered) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  // A record whose event opens an unknown group that never ends.
  writeFile(cachePath_, readFile(cachePath_).value() + "\x0A\x05\x12\x03\x33\x08\x01");

  ASSERT_EQ(enqueue("B"), 0);
  ASSERT_EQ(pemmit_flush(), 0);
  const proto::Envelope envelope = received(0);
  ASSERT_EQ(envelope.record_size(), 2);
  EXPECT_EQ(envelope.record(0).identity().vpn_name(), "A");
  EXPECT_EQ(envelope.record(1).identity().vpn_name(), "B");
}

// A non-empty folder at the .tmp path makes the save fail. enqueue returns -1 and logs it, and the
// cache still holds only the first event.
TEST_F(PemmitTest, AFailedSaveLosesTheNewEventAndKeepsThePreviousCache) {
  init();
  ASSERT_EQ(enqueue("first"), 0);
  const auto before = readFile(cachePath_);
  fs::create_directories(cachePath_ + ".tmp/blocked");

  platform::LogCapture log;
  EXPECT_EQ(enqueue("second"), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"pemmit_enqueue_event: pemmit_save() failed."});
  EXPECT_EQ(readFile(cachePath_), before);
}

// A FIFO at the cache path is not waited on: the enqueue finishes and leaves a regular file with
// one event. A symbolic link is removed by the flush without sending anything or touching its
// target.
TEST_F(PemmitTest, AFifoOrALinkInPlaceOfTheCacheIsNeitherWaitedOnNorFollowed) {
  init();
  fs::create_directories(fs::path(cachePath_).parent_path());
  ASSERT_EQ(::mkfifo(cachePath_.c_str(), 0600), 0);
  ASSERT_EQ(enqueue("A"), 0);
  EXPECT_EQ(cached().record(0).event_size(), 1);

  // Another file's events, reached through a link, are not sent, and the file stays.
  const std::string elsewhere = root_ / "elsewhere.cache";
  fs::rename(cachePath_, elsewhere);
  fs::create_symlink(elsewhere, cachePath_);
  EXPECT_EQ(pemmit_flush(), 0);
  EXPECT_TRUE(collector_.requests().empty());
  // symlink_status looks at the link itself, not at what it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cachePath_)));
  EXPECT_TRUE(fs::is_regular_file(elsewhere));
}

// The first enqueue leaves a .lock file beside the cache. Replacing it with a folder makes the
// lock fail with EISDIR, so both calls return -1 and log the errno text. The cache stays unchanged
// and nothing is sent.
TEST_F(PemmitTest, ACacheThatCannotBeLockedIsNeitherChangedNorSent) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  const auto before = readFile(cachePath_);
  fs::remove(cachePath_ + ".lock");
  fs::create_directory(cachePath_ + ".lock");
  const std::string why = platform::errnoText(EISDIR);

  platform::LogCapture log;
  EXPECT_EQ(enqueue("B"), -1);
  EXPECT_EQ(pemmit_flush(), -1);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"pemmit_enqueue_event: cache lock failed. " + why,
                                      "pemmit_flush: cache lock failed. " + why}));
  EXPECT_EQ(readFile(cachePath_), before);
  EXPECT_TRUE(collector_.requests().empty());
}

// pemmit_set_connection_ip first flushes what was cached, so that delivery has no ip, while later
// records carry the address as raw bytes. Text that is not an address sets neither ip nor ip6.
TEST_F(PemmitTest, TheConnectionAddressIsSetAfterFlushingWhatWasCached) {
  init();
  ASSERT_EQ(enqueue("A"), 0);
  pemmit_set_connection_ip("10.0.0.1");
  EXPECT_FALSE(cacheExists());
  EXPECT_FALSE(received(0).record(0).connection().has_ip());

  ASSERT_EQ(enqueue("A"), 0);
  ASSERT_EQ(pemmit_flush(), 0);
  EXPECT_EQ(received(1).record(0).connection().ip(), std::string("\x0A\x00\x00\x01", 4));

  pemmit_set_connection_ip("not an address");
  ASSERT_EQ(enqueue("A"), 0);
  ASSERT_EQ(pemmit_flush(), 0);
  EXPECT_FALSE(received(2).record(0).connection().has_ip());
  EXPECT_FALSE(received(2).record(0).connection().has_ip6());
}

// With test_servers set, a forced event goes to stagingUrl, trusting the staging collector's
// certificate, and the main collector gets nothing.
TEST_F(PemmitTest, TestServersSendToTheStagingCollector) {
  const testing::LoopbackCollector staging;
  config_.test_servers = 1;
  Deployment target = toCollector();
  target.stagingUrl = staging.url();
  target.caFile = staging.caFile();
  ASSERT_EQ(pemmit_init(product_, config_, target), 0);
  ASSERT_EQ(enqueue("A", 1), 0);
  EXPECT_EQ(staging.requests().size(), 1u);
  EXPECT_TRUE(collector_.requests().empty());
}

// A version_length of 0 still stores the whole version, build 0 omits internal_version, installed
// 0 still sets variant 0, and a null partner_id is omitted. An empty uuid or blob is still
// present. A parameter gets num_value when its value is null and value otherwise, and it has no
// key when its key is null.
TEST_F(PemmitTest, ProductIdentityAndEventCarryExactlyWhatTheCallerGave) {
  product_.version = "4.8.2-text";
  product_.version_length = 0;
  product_.build = 0;
  product_.installed = 0;
  product_.partner_id = nullptr;
  init();

  pemmit_identity_info identity;
  identity.with_hwid = 1;
  identity.uuid = "";
  identity.auid = "auid";
  const pemmit_param params[] = {{"count", nullptr, 0}, {"name", "value", 9}, {nullptr, "x", 0}};
  pemmit_event_info event;
  event.types = kInstall;
  // Only the first of the three kInstall types is stored.
  event.type_count = 1;
  event.blob_type = 7;
  event.blob = "";
  event.blob_length = 0;
  event.params = params;
  event.param_count = 3;
  ASSERT_EQ(pemmit_enqueue_event(identity, event, 0), 0);

  const proto::Record record = cached().record(0);
  EXPECT_EQ(record.product().version(), "4.8.2-text");
  EXPECT_FALSE(record.product().has_internal_version());
  EXPECT_TRUE(record.product().has_variant());
  EXPECT_EQ(record.product().variant(), 0);
  EXPECT_FALSE(record.product().has_partner_id());
  EXPECT_EQ(record.identity().hwid(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_TRUE(record.identity().has_uuid());
  EXPECT_EQ(record.identity().auid(), "auid");
  EXPECT_FALSE(record.identity().has_guid());

  const proto::Event& stored = record.event(0);
  EXPECT_EQ(stored.type_size(), 1);
  EXPECT_TRUE(stored.has_blob());
  EXPECT_EQ(stored.blob(), "");
  EXPECT_EQ(stored.blob_type(), 7);
  ASSERT_EQ(stored.params_size(), 3);
  EXPECT_TRUE(stored.params(0).has_num_value());
  EXPECT_FALSE(stored.params(0).has_value());
  EXPECT_EQ(stored.params(1).value(), "value");
  EXPECT_FALSE(stored.params(1).has_num_value());
  EXPECT_FALSE(stored.params(2).has_key());
}

// Before pemmit_init, enqueue and flush return -1, while pemmit_set_connection_ip and pemmit_fini
// can still be called.
TEST(PemmitLifecycleTest, NothingIsCachedOrSentBeforeInit) {
  pemmit_identity_info identity;
  pemmit_event_info event;
  EXPECT_EQ(pemmit_enqueue_event(identity, event, 1), -1);
  EXPECT_EQ(pemmit_flush(), -1);
  pemmit_set_connection_ip("10.0.0.1");
  pemmit_fini();
}

}  // namespace
}  // namespace pemmit
