/*
 * Checks shortDescription on errors of the HalcyraErrorDomain. It drops the failing URL and the
 * underlying error, both of which fullDescription still shows. It keeps the description text and
 * any other userInfo entries. An error made only from a code gives the same text as
 * fullDescription.
 */
#include <gtest/gtest.h>

#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/core/ShortDescription.h"

using quillet::HalcyraErrorDomain;

namespace {

TEST(ShortDescriptionTest, LeavesOutTheFailingAddressAndTheUnderlyingError) {
  platform::Error error = HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed);
  error.userInfo = {{platform::Error::kFailingUrlStringKey, "https://example.invalid/x"}};
  error.underlying = std::make_shared<platform::Error>(platform::Error::posix(ECONNRESET));
  EXPECT_EQ(quillet::shortDescription(error),
            "Error Domain=com.korvel.osx.halcyra.error Code=9011");
  EXPECT_NE(error.fullDescription().find("NSUnderlyingError"), std::string::npos);
  EXPECT_NE(error.fullDescription().find("example.invalid"), std::string::npos);
}

TEST(ShortDescriptionTest, KeepsTheDescriptionAndOtherInformation) {
  platform::Error error =
      HalcyraErrorDomain::make(HalcyraErrorDomain::kAuthorizationError, "Not authorized");
  // The underlying-error key is dropped even when its value is a plain string, and lastErrorCode
  // stays.
  error.userInfo = {{"lastErrorCode", 5014}, {platform::Error::kUnderlyingErrorKey, "x"}};
  EXPECT_EQ(quillet::shortDescription(error),
            "Error Domain=com.korvel.osx.halcyra.error Code=9154 \"Not authorized\" "
            "UserInfo={lastErrorCode = 5014}");
  const platform::Error bare = HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure);
  EXPECT_EQ(quillet::shortDescription(bare), bare.fullDescription());
}

}  // namespace
