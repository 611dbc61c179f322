/*
 * Checks that both sign-in overloads of UnconfiguredAccountManager end in serviceNotConfigured.
 * The answer must come on a thread other than the test's and carry the error domain and the
 * not-configured wording.
 */
#include <gtest/gtest.h>

#include <future>
#include <variant>

#include "platform/frameworks/AccountCore/UnconfiguredAccountManager.h"

namespace {

using platform::accountcore::AccountBrand;
using platform::accountcore::AccountEnvironment;
using platform::accountcore::AccountError;
using platform::accountcore::AccountManager;
using platform::accountcore::UnconfiguredAccountManager;

TEST(UnconfiguredAccountManagerTest, EverySignInFailsClearlyOnTheManagersQueue) {
  // No queue is passed, so the manager makes its own.
  UnconfiguredAccountManager manager(AccountBrand::Vyr, AccountEnvironment::production);
  const auto callerThread = std::this_thread::get_id();
  for (const bool byTicket : {false, true}) {
    // A fresh promise each iteration, since a promise can be set only once; a second set_value
    // would throw std::future_error.
    std::promise<std::pair<AccountManager::SignInResult, std::thread::id>> answered;
    auto completion = [&](AccountManager::SignInResult result) {
      answered.set_value({std::move(result), std::this_thread::get_id()});
    };
    if (byTicket) {
      manager.signIn("ticket", std::nullopt, {"login"}, {}, completion);
    } else {
      manager.signIn("pat@example.net", "secret", std::nullopt, std::nullopt, {"login"}, {},
                     completion);
    }
    // Blocks until the queue runs the completion. That also keeps the promise, captured by
    // reference, alive until it is set.
    const auto [result, thread] = answered.get_future().get();
    // Proves the answer did not run inside signIn on the test's thread.
    EXPECT_NE(thread, callerThread);
    const auto* error = std::get_if<AccountError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), AccountError::Kind::serviceNotConfigured);
    EXPECT_EQ(error->nsError().domain, AccountError::kDomain);
    // A substring check, so the wording after this phrase may change without breaking the test.
    EXPECT_NE(error->localizedDescription().find("No account service is configured"),
              std::string::npos);
  }
}

}  // namespace
