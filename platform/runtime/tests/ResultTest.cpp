/*
 * Tests platform::Result, which holds either a value or an Error. ok() and the bool conversion
 * tell which side is held. value() gives mutable or const access, and take() moves a move-only
 * value out. Reading the side that is not held ends the process with EX_SOFTWARE and a message
 * naming the mistake.
 */
#include <gtest/gtest.h>
#include <sysexits.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/runtime/Result.h"

namespace {

TEST(ResultTest, HoldsAValueOrAnError) {
  platform::Result<std::string> value(std::string("profile"));
  ASSERT_TRUE(value.ok());
  ASSERT_TRUE(value);
  EXPECT_EQ(value.value(), "profile");
  // value() returns a reference, so this append changes the stored string, as the const reference
  // below shows.
  value.value() += "s";
  const auto& constant = value;
  EXPECT_EQ(constant.value(), "profiles");

  const platform::Result<std::string> failed(platform::Error::posixCall("open", ENOENT));
  ASSERT_FALSE(failed.ok());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOENT);
  EXPECT_EQ(failed.error().description, "open() failed: No such file or directory");
  EXPECT_EQ(platform::failedCall(failed.error()), "open");
  // An error made by posix() without a call name gives an empty failedCall.
  EXPECT_EQ(platform::failedCall(platform::Error::posix(ENOENT)), "");
}

TEST(ResultTest, TakeMovesAMoveOnlyValueOut) {
  platform::Result<std::unique_ptr<int>> result(std::make_unique<int>(7));
  std::unique_ptr<int> taken = result.take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

TEST(ResultDeathTest, ReadingTheWrongSideEndsTheProcess) {
  // The threadsafe style runs the death check in a freshly executed copy of the test binary rather
  // than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const platform::Result<int> failed(platform::Error::posixCall("bind", EADDRINUSE));
  EXPECT_EXIT(static_cast<void>(failed.value()), ::testing::ExitedWithCode(EX_SOFTWARE),
              "value read from a failed result.*bind\\(\\) failed");
  const platform::Result<int> succeeded(1);
  EXPECT_EXIT(static_cast<void>(succeeded.error()), ::testing::ExitedWithCode(EX_SOFTWARE),
              "error read from a successful result");
}

}  // namespace
