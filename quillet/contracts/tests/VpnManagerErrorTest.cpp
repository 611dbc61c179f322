/*
 * Checks both kinds of agent VPN error. A message error carries its text and no cause. A general
 * failure keeps the error it wraps as its underlying cause and reports itself as a general
 * failure, while a message error does not.
 */
#include <gtest/gtest.h>

#include "quillet/contracts/VpnManagerError.h"

using quillet::VpnManagerError;

namespace {

TEST(VpnManagerErrorTest, AnErrorKeepsItsTextOrItsCause) {
  const auto message = VpnManagerError::message("Service name not initialized").errorValue();
  EXPECT_EQ(message.domain, VpnManagerError::kDomain);
  EXPECT_EQ(message.code, VpnManagerError::kMessageCode);
  EXPECT_EQ(message.description, "Service name not initialized");
  EXPECT_EQ(message.underlying, nullptr);

  const platform::Error cause{"NSPOSIXErrorDomain", 61, "Connection refused"};
  const auto failure = VpnManagerError::generalFailure(cause);
  EXPECT_TRUE(failure.isGeneralFailure());
  const auto error = failure.errorValue();
  EXPECT_EQ(error.code, VpnManagerError::kGeneralFailureCode);
  ASSERT_NE(error.underlying, nullptr);
  EXPECT_EQ(*error.underlying, cause);
  EXPECT_FALSE(VpnManagerError::message("x").isGeneralFailure());
}

}  // namespace
