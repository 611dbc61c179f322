#include <gtest/gtest.h>

#include "msgkit/Error.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

TEST(VpncommonSchemaTest, AuthenticationMethodForms) {
  struct Case {
    AuthenticationMethod method;
    int number;
    const char* schemaName;
    const char* description;
  };
  const Case cases[] = {{CERTIFICATE, 0, "CERTIFICATE", ".certificate"}, {PSK, 1, "PSK", ".psk"}};
  for (const Case& c : cases) {
    EXPECT_EQ(msgkit::fromNumber<AuthenticationMethod>(c.number), c.method);
    EXPECT_EQ(msgkit::toSchemaName(c.method), c.schemaName);
    EXPECT_EQ(msgkit::fromSchemaName<AuthenticationMethod>(c.schemaName), c.method);
    EXPECT_EQ(msgkit::description(c.method), c.description);
  }
  EXPECT_EQ(msgkit::fromNumber<AuthenticationMethod>(2), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<AuthenticationMethod>(-1), std::nullopt);
  EXPECT_THROW(msgkit::fromSchemaName<AuthenticationMethod>("certificate"), msgkit::Error);
}

TEST(VpncommonSchemaTest, RootIsMadeOnce) {
  const auto registry = VpncommonRoot::sharedInstance().extensionRegistry;
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(VpncommonRoot::sharedInstance().extensionRegistry, registry);
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
