/*
 * Tests YPMURL, which builds messaging page addresses from the bundle's Info.plist, user defaults,
 * identity, VPN state, locale and a virtual clock, and hands each result to a completion. The
 * fixture writes a bundle, fixes the hardware identifier and sets the clock 36 hours after
 * installation. Each test builds a YPMURL from fresh services, and build() runs one call and
 * records what the completion delivered. The tests cover the query pairs and their order, value
 * encoding, the last messaging time, fixed page elements, failure cases, and reading the install
 * time from text or a file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/messaging/WebAddress.h"
#include "quillet/messaging/YPMURL.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeIdentityProviding.h"
#include "quillet/testing/FakeVpnConnection.h"
#include "quillet/testing/FakeWebLocale.h"

namespace quillet::messaging {
namespace {

using platform::PropertyValue;
using Dictionary = PropertyValue::Dictionary;
using WallTime = platform::Clock::WallTime;
using std::chrono::seconds;

// Seconds since the Unix epoch; install times in these tests are built from it, and the clock
// starts 36 hours later.
constexpr std::int64_t kJan2019 = 1546300800;

// What one completion delivered; calls lets a test check that the completion ran exactly once, or
// that it ran at all.
struct Built {
  std::optional<std::string> url;
  platform::OptionalError error;
  int calls = 0;
};

class YPMURLTest : public ::testing::Test {
 protected:
  // Writes the Info.plist that services() loads as the bundle: 5.12.3 becomes p_vep=5 and
  // p_ves=12, CFBundleVersion becomes p_vbd, and the YPM dictionary gives p_pro and the base
  // address.
  YPMURLTest() {
    EXPECT_FALSE(platform::PropertyList::writeFile(
                     bundleFolder_ / "Info.plist",
                     Dictionary{{"CFBundleShortVersionString", "5.12.3"},
                                {"CFBundleVersion", "5120301"},
                                {"YPM", Dictionary{{"ProductID", 71},
                                                   {"URL", "https://msg.example.com/page"}}}},
                     platform::PropertyList::Format::Xml, 0644)
                     .has_value());
    // Fixed so that p_hid can be checked, as uppercase hex in 8-4-4-4-12 groups.
    identity_->hardwareIdentifierValue =
        *platform::Uuid::fromHexDigits("00112233445566778899aabbccddeeff");
  }

  // The bundle is loaded again on each call, so a test that rewrites Info.plist before builder()
  // sees its own values; the region de-AT appears lowercased as p_lid=de-at.
  YPMURL::Services services() {
    return {.defaults = defaults_,
            .identity = identity_,
            .hlcManager = hlc_,
            .webLocale = std::make_shared<testing::FakeWebLocale>(
                testing::FakeWebLocale::Codes{.lng = "de", .reglid = "de-AT"}),
            .bundle = platform::Bundle::load(bundleFolder_.path()),
            .clock = clock_};
  }

  std::shared_ptr<YPMURL> builder(YPMURL::Installation installation) {
    return YPMURL::create(services(), std::move(installation));
  }

  // The completion captures built by reference, so only results delivered before call returns are
  // recorded; a deferred completion would leave calls at 0.
  static Built build(const std::function<void(YPMURL::Completion)>& call) {
    Built built;
    call([&](std::optional<std::string> url, platform::OptionalError error) {
      built.url = std::move(url);
      built.error = std::move(error);
      ++built.calls;
    });
    return built;
  }

  // When there is no '?', find gives npos and npos + 1 wraps to 0, so the whole string is
  // returned.
  static std::string query(const std::string& url) { return url.substr(url.find('?') + 1); }

  platform::testing::TemporaryDirectory bundleFolder_;
  platform::testing::TemporaryDirectory defaultsFolder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(defaultsFolder_ / "suite.plist");
  std::shared_ptr<testing::FakeIdentityProviding> identity_ =
      std::make_shared<testing::FakeIdentityProviding>();
  std::shared_ptr<testing::FakeHLCManagerv4> hlc_ = std::make_shared<testing::FakeHLCManagerv4>();
  // With installation at kJan2019, now is 36 hours after it, which is 129600 seconds.
  std::shared_ptr<platform::VirtualClock> clock_ =
      std::make_shared<platform::VirtualClock>(WallTime(seconds(kJan2019 + 36 * 3600)));
};

TEST_F(YPMURLTest, DecisionAddressCarriesEveryPairInOrder) {
  hlc_->persistedVpnNameValue = "Home VPN";
  auto connection = std::make_shared<testing::FakeVpnConnection>();
  connection->connected().setValue(true);
  defaults_->setObject(PropertyValue(false), "showMarketingOffers");
  auto urls = builder(
      {.installTime = WallTime(seconds(kJan2019)), .installationType = 1, .ppiId = "ppi-7"});
  urls->setVpnConnection(connection);

  const Built built = build([&](auto done) { urls->decisionURL(std::move(done)); });

  ASSERT_EQ(built.calls, 1);
  EXPECT_FALSE(built.error);
  // 36 hours since installation gives p_age=1; with no last messaging time set, p_lsm counts from
  // installation, 36 * 3600 = 129600. showMarketingOffers false gives p_ads=0, and the VPN name is
  // percent-encoded.
  EXPECT_EQ(built.url,
            "https://msg.example.com/page?action=1&p_elm=232&p_pro=71&p_age=1&p_lsm=129600"
            "&p_hls=1&p_hlcs=1&p_lng=de&p_lid=de-at&p_alp=1"
            "&p_hid=00112233-4455-6677-8899-AABBCCDDEEFF&p_vep=5&p_ves=12&p_vbd=5120301"
            "&p_bld=ppi-7&p_ads=0&p_hlvpn=Home%20VPN");
}

TEST_F(YPMURLTest, OptionalPairsAreLeftOutAndTheConnectionIsHeldWeakly) {
  defaults_->setObject(PropertyValue(1), "showMarketingOffers");
  // No installationType or ppiId is set, and showMarketingOffers is a number rather than a
  // Boolean, so p_bld and p_ads are expected to be absent.
  auto urls = builder({.installTime = WallTime(seconds(kJan2019))});
  {
    // The only owning pointer dies at the end of this block, so the builder finds no connection
    // and reports p_hlcs=0 even though the connection was connected.
    auto connection = std::make_shared<testing::FakeVpnConnection>();
    connection->connected().setValue(true);
    urls->setVpnConnection(connection);
  }
  const Built built = build([&](auto done) { urls->bannerURL(std::move(done)); });
  ASSERT_TRUE(built.url);
  const std::string pairs = query(*built.url);
  EXPECT_THAT(pairs, ::testing::HasSubstr("p_elm=0&"));
  EXPECT_THAT(pairs, ::testing::HasSubstr("&p_hlcs=0&"));
  for (const char* absent : {"p_hls=", "p_bld=", "p_ads=", "p_hlvpn="}) {
    EXPECT_THAT(pairs, ::testing::Not(::testing::HasSubstr(absent))) << absent;
  }
}

TEST_F(YPMURLTest, ValuesCannotAddSplitOrCutPairs) {
  // Every value holds '&', '=' or '#'; once encoded, none of them may start a new pair, change a
  // name or open a fragment.
  hlc_->persistedVpnNameValue = "a&p_ads=1#x";
  auto urls = builder({.installTime = WallTime(seconds(kJan2019)), .ppiId = "k=v ü"});
  const Built built = build([&](auto done) {
    urls->urlWithElement(9, YPMURL::Parameters{{"x&y=z", "#frag"}}, std::move(done));
  });
  ASSERT_TRUE(built.url);
  // A space is encoded as %20, not '+'.
  EXPECT_THAT(*built.url, ::testing::HasSubstr("&p_bld=k%3Dv%20%C3%BC&"));
  // Caller parameters are encoded on both sides of the '=' and come before p_hlvpn, which stays
  // last.
  EXPECT_THAT(*built.url, ::testing::HasSubstr("&x%26y%3Dz=%23frag&"));
  EXPECT_THAT(*built.url, ::testing::EndsWith("&p_hlvpn=a%26p_ads%3D1%23x"));
  const auto address = WebAddress::parse(*built.url);
  ASSERT_TRUE(address);
  EXPECT_FALSE(address->fragment);
}

TEST_F(YPMURLTest, LastMessagingTimeNeverPrecedesInstallation) {
  const WallTime installed{seconds(kJan2019)};
  auto urls = builder({.installTime = installed});
  EXPECT_EQ(urls->lastMessagingTime(), installed);
  // A time before installation does not change lastMessagingTime; a later time is kept and stored
  // in the defaults as seconds.
  urls->setLastMessagingTime(installed - seconds(100));
  EXPECT_EQ(urls->lastMessagingTime(), installed);
  urls->setLastMessagingTime(installed + seconds(3600));
  EXPECT_EQ(urls->lastMessagingTime(), installed + seconds(3600));
  EXPECT_DOUBLE_EQ(*defaults_->doubleForKey("lastMessagingTime"), kJan2019 + 3600.0);
  const Built built = build([&](auto done) { urls->tutorialURL(std::move(done)); });
  ASSERT_TRUE(built.url);
  // Now is 36 hours after installation and the last message one hour after it, so p_lsm is 35 *
  // 3600 = 126000.
  EXPECT_THAT(*built.url, ::testing::HasSubstr("&p_lsm=126000&"));
}

TEST_F(YPMURLTest, FixedPagesUseTheirElements) {
  auto urls = builder({.installTime = WallTime(seconds(kJan2019))});
  const std::pair<void (YPMURL::*)(YPMURL::Completion), const char*> cases[] = {
      {&YPMURL::appLaunchedURL, "p_elm=349&"},
      {&YPMURL::connectedURL, "p_elm=348&"},
      {&YPMURL::tutorialURL, "p_elm=151&"},
      {&YPMURL::decisionURL, "p_elm=232&"},
  };
  for (const auto& [method, element] : cases) {
    // Calls each member pointer on the same builder; every fixed page has action=1 followed by its
    // own element.
    const Built built = build([&](auto done) { ((*urls).*method)(std::move(done)); });
    ASSERT_TRUE(built.url) << element;
    EXPECT_THAT(*built.url, ::testing::HasSubstr(std::string("?action=1&") + element));
  }
  // This page is refused, but the completion still runs once, with an error and no address.
  const Built refused = build([&](auto done) { urls->unsecuredWiFiToasterURL(std::move(done)); });
  EXPECT_EQ(refused.calls, 1);
  EXPECT_FALSE(refused.url);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, "com.korvel.osx.halcyra.error");
  EXPECT_EQ(refused.error->code, 9002);
  EXPECT_EQ(refused.error->description, "YPM not used in application flow");
}

TEST_F(YPMURLTest, UnparsableBaseAddressGivesNeitherAddressNorError) {
  EXPECT_FALSE(platform::PropertyList::writeFile(
                   bundleFolder_ / "Info.plist",
                   Dictionary{{"CFBundleShortVersionString", "5.12"},
                              {"CFBundleVersion", "1"},
                              {"YPM", Dictionary{{"ProductID", 71}, {"URL", "not a url"}}}},
                   platform::PropertyList::Format::Xml, 0644)
                   .has_value());
  // services() loads the plist rewritten above, so this builder sees the unparsable URL.
  auto urls = builder({});
  const Built built = build([&](auto done) { urls->decisionURL(std::move(done)); });
  EXPECT_EQ(built.calls, 1);
  EXPECT_FALSE(built.url);
  // Neither value is set here, so a caller that checks only the error cannot tell this case from
  // success.
  EXPECT_FALSE(built.error);
}

TEST_F(YPMURLTest, MalformedBundleStopsTheProcess) {
  // None of these versions has both a numeric major part and a numeric minor part.
  for (const auto& version : {"5", "5.x", "x.1"}) {
    EXPECT_FALSE(platform::PropertyList::writeFile(
                     bundleFolder_ / "Info.plist",
                     Dictionary{{"CFBundleShortVersionString", version},
                                {"CFBundleVersion", "1"},
                                {"YPM", Dictionary{{"ProductID", 71}, {"URL", "https://a.b/"}}}},
                     platform::PropertyList::Format::Xml, 0644)
                     .has_value());
    // EXPECT_DEATH runs builder() in a child process, and the output must contain this message.
    EXPECT_DEATH(builder({}), "could not load bundle info userAgentProduct") << version;
  }
}

TEST(InstallTimeTest, OnlyFiniteTimesUpToADayAheadAreTaken) {
  const WallTime now{seconds(kJan2019 + 1000)};
  const WallTime jan2019{seconds(kJan2019)};
  // Each text is what an install time file might hold, and nullopt stands for no file; anything
  // that is refused gives now.
  const struct {
    std::optional<std::string> text;
    WallTime expected;
  } cases[] = {
      {std::nullopt, now},
      {"1546300800\n", jan2019},
      {" \t1546300800.5\r\n", jan2019 + std::chrono::milliseconds(500)},
      {"0x5C2AAD80", jan2019},  // strtod reads hexadecimal too
      {"", now},
      {"1546300800 seconds", now},
      {"1546300800,5", now},
      {"nan", now},
      {"inf", now},
      {"-inf", now},
      {"1e999", now},
      {"-1", now},
      {std::to_string(kJan2019 + 1000 + 86400 + 1), now},
      {std::to_string(kJan2019 + 1000 + 3600), jan2019 + seconds(1000 + 3600)},
      {"\xef\xbc\x91", now},
      {std::string("15463\0"
                   "00800",
                   11),
       now},
  };
  // Accepted: a number that fills the text apart from surrounding whitespace and is finite and no
  // more than a day after now. So now + 3600 s is kept and now + 86401 s is not; -1 and an
  // embedded NUL are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(YPMURL::installTimeFromText(c.text, now), c.expected)
        << (c.text ? *c.text : "<no file>");
  }
}

TEST_F(YPMURLTest, MakeReadsTheInstallTimeFileAndTextPpiId) {
  platform::testing::TemporaryRoot root;
  // The parent directories are created first because the file's folder may not exist yet.
  const std::string file = platform::paths::resolve(YPMURL::kInstallTimePath);
  ASSERT_FALSE(platform::createParentDirectories(file, 0755));
  ASSERT_FALSE(platform::writeFileAtomically(file, "1546300800\n", 0644));
  // ppiId is taken only when it is text, so the integer 42 gives no ppiId.
  defaults_->setObject(PropertyValue(42), "ppiId");
  auto urls = YPMURL::make(services());
  EXPECT_EQ(urls->installTime(), WallTime(seconds(kJan2019)));
  EXPECT_FALSE(urls->ppiId());
  EXPECT_FALSE(urls->installationType());

  defaults_->setObject(PropertyValue("ppi-9"), "ppiId");
  // An empty file yields no time, so the install time falls back to the clock's current time.
  ASSERT_FALSE(platform::writeFileAtomically(file, "", 0644));
  urls = YPMURL::make(services());
  EXPECT_EQ(urls->installTime(), clock_->wallNow());
  EXPECT_EQ(urls->ppiId(), "ppi-9");
}

}  // namespace
}  // namespace quillet::messaging
