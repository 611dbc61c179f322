/*
 * Checks makeQMXClient, which builds a QMX2Client from an identity provider, a logger, a test flag
 * and a bundle. The bundle's Info.plist must give the identifier, the short version and the build
 * version. The flag picks the registration server. If any of the three is missing or holds an
 * integer, the process ends with "could not load bundle info".
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/frameworks/QMX2Core/QMX2Client.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/QMXClientFactory.h"
#include "quillet/testing/FakeIdentityProviding.h"

namespace quillet {
namespace {

using platform::frameworks::qmx2core::QMX2Client;
using platform::frameworks::qmx2core::RegistrationServer;

class QMXClientFactoryTest : public ::testing::Test {
 protected:
  // Each call overwrites the same Info.plist in the temporary folder and then loads the folder as
  // a bundle. writeFile returns an empty optional when it succeeds.
  std::shared_ptr<const platform::Bundle> bundleWith(platform::PropertyValue::Dictionary info) {
    EXPECT_FALSE(platform::PropertyList::writeFile(folder_ / "Info.plist", info,
                                                   platform::PropertyList::Format::Xml, 0644)
                     .has_value());
    return platform::Bundle::load(folder_.path());
  }

  const platform::PropertyValue::Dictionary complete_{
      {"CFBundleIdentifier", "com.example.agent"},
      {"CFBundleShortVersionString", "4.1"},
      {"CFBundleVersion", "77"},
  };
  platform::testing::TemporaryDirectory folder_;
  testing::FakeIdentityProviding identity_;
};

TEST_F(QMXClientFactoryTest, TheFlagChoosesTheRegistrationServer) {
  const auto bundle = bundleWith(complete_);
  for (const auto& [test, server] : {std::pair{false, RegistrationServer::production},
                                     std::pair{true, RegistrationServer::test}}) {
    // dynamic_pointer_cast gives null if the factory returns any other client type, and the ASSERT
    // then stops the loop.
    const auto client = std::dynamic_pointer_cast<QMX2Client>(
        makeQMXClient(identity_, platform::Logger::global(), nullptr, test, *bundle));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->registrationServer(), server);
  }
}

TEST_F(QMXClientFactoryTest, AMissingOrMistypedBundleValueEndsTheProcess) {
  // The threadsafe style runs each death statement in a freshly started copy of the test program,
  // not in a fork of the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion"}) {
    SCOPED_TRACE(key);
    auto missing = complete_;
    missing.erase(key);
    auto mistyped = complete_;
    mistyped.insert_or_assign(key, platform::PropertyValue(7));
    for (const auto& info : {missing, mistyped}) {
      const auto bundle = bundleWith(info);
      // The pattern is matched against what the dying process writes to stderr.
      EXPECT_DEATH(makeQMXClient(identity_, platform::Logger::global(), nullptr, false, *bundle),
                   "could not load bundle info");
    }
  }
}

}  // namespace
}  // namespace quillet
