/*
 * Checks VpnProbeFactory. environment prefers a string stored in the suite defaults over the
 * bundle value, and only the exact text "Test" selects the test environment. makeVpnProbe passes
 * the ping host, the environment and the defaults to the given maker and returns what the maker
 * made. A missing PingHostName, or one that holds an integer, ends the process.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/VpnProbeFactory.h"
#include "quillet/testing/FakeVpnProbe.h"

namespace quillet {
namespace {

using Dictionary = platform::PropertyValue::Dictionary;

class VpnProbeFactoryTest : public ::testing::Test {
 protected:
  // Each call overwrites the folder's Info.plist and reloads it, so each case sees only its own
  // keys.
  std::shared_ptr<const platform::Bundle> bundleWith(const Dictionary& info) {
    EXPECT_FALSE(platform::PropertyList::writeFile(folder_ / "Info.plist", info,
                                                   platform::PropertyList::Format::Xml, 0644)
                     .has_value());
    return platform::Bundle::load(folder_.path());
  }

  platform::testing::TemporaryDirectory folder_;
  // The defaults persist across cases, so an absent suite value has to be removed explicitly.
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
};

TEST_F(VpnProbeFactoryTest, ASuiteStringReplacesTheBundleValueAndOnlyTestSelectsTest) {
  using Value = std::optional<platform::PropertyValue>;
  struct Case {
    Value suite;
    Value bundle;
    ProbeResponderEnvironment expected;
  };
  // Matching is case-sensitive, so "test" gives production. A suite "Production" overrides a
  // bundle "Test". An integer in the suite falls back to the bundle, and an integer in the bundle
  // gives production.
  const std::vector<Case> cases = {
      {{}, {}, ProbeResponderEnvironment::production},
      {{}, "Test", ProbeResponderEnvironment::test},
      {"Test", {}, ProbeResponderEnvironment::test},
      {"test", {}, ProbeResponderEnvironment::production},
      {"Production", "Test", ProbeResponderEnvironment::production},
      {"Test", "Production", ProbeResponderEnvironment::test},
      {std::int64_t{1}, "Test", ProbeResponderEnvironment::test},
      {{}, std::int64_t{1}, ProbeResponderEnvironment::production},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.suite ? c.suite->description() : "-") + " / " +
                 (c.bundle ? c.bundle->description() : "-"));
    Dictionary info;
    if (c.bundle) info.emplace(VpnProbeFactory::kBundleEnvironmentKey, *c.bundle);
    if (c.suite) {
      defaults_->setObject(*c.suite, VpnProbeFactory::kEnvironmentKey);
    } else {
      defaults_->removeObjectForKey(VpnProbeFactory::kEnvironmentKey);
    }
    EXPECT_EQ(VpnProbeFactory::environment(*defaults_, *bundleWith(info)), c.expected);
  }
}

TEST_F(VpnProbeFactoryTest, TheProbeIsMadeWithThePingHostOrTheProcessEnds) {
  const auto probe = std::make_shared<testing::FakeVpnProbe>();
  std::optional<VpnProbeArguments> arguments;
  // The four pointer dependencies are null, and the maker is still reached.
  const auto made =
      VpnProbeFactory::makeVpnProbe(nullptr, nullptr, nullptr, defaults_, nullptr,
                                    *bundleWith({{"PingHostName", "ping.example"},
                                                 {"VpnProbePacketResponderEnvironment", "Test"}}),
                                    [&](VpnProbeArguments given) {
                                      arguments = std::move(given);
                                      return probe;
                                    });
  EXPECT_EQ(made, probe);
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(arguments->pingHostName, "ping.example");
  EXPECT_EQ(arguments->responderEnvironment, ProbeResponderEnvironment::test);
  EXPECT_EQ(arguments->defaults, defaults_);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both an empty dictionary and an integer host end the process with the same message.
  for (const Dictionary& info : {Dictionary{}, Dictionary{{"PingHostName", std::int64_t{1}}}}) {
    const auto bundle = bundleWith(info);
    EXPECT_DEATH(VpnProbeFactory::makeVpnProbe(nullptr, nullptr, nullptr, defaults_, nullptr,
                                               *bundle, [](VpnProbeArguments) { return nullptr; }),
                 "Could not load ping HostName bundle info");
  }
}

}  // namespace
}  // namespace quillet
