/*
 * Checks which requests the agent accepts, and what the double's executable reports when no agent
 * is running. The first test runs a table of method names and argument lists through
 * RequestCheck::problem. Each accepted request must come back with no problem. Each rejected one
 * must give a message that starts with "not sent: " and contains the expected fragment. The second
 * test runs MAIN_APP_DOUBLE against an empty runtime directory and expects a failing exit with
 * advice to start the agent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/xpc/tests/support/RequestCheck.h"

namespace quillet::testing {
namespace {

using platform::PropertyValue;

TEST(RequestCheckTest, TakesWhatTheAgentServesAndSaysWhatIsWrongWithTheRest) {
  struct Case {
    const char* method;
    PropertyValue::Array arguments;
    // Nothing: the request is taken.
    const char* problem;
  };
  // Rejections come from a name the agent lacks, such as a missing trailing colon or a
  // misspelling, or from arguments that do not fit, such as none, a string where 129 is expected,
  // or one flag where two are needed.
  const Case cases[] = {
      {"connectToOptimalWithReason:", {129}, nullptr},
      {"ipInfo:", {}, nullptr},
      {"setKillSwitch:allowAccessToLocalNetworks:completion:", {true, false}, nullptr},
      {"connectToOptimalWithReason",
       {129},
       "the agent has no request \"connectToOptimalWithReason\""},
      {"conectToOptimalWithReason:", {129}, "the agent has no request"},
      {"connectToOptimalWithReason:", {}, "the arguments given do not fit"},
      {"connectToOptimalWithReason:", {"soon"}, "the arguments given do not fit"},
      {"setKillSwitch:allowAccessToLocalNetworks:completion:", {true}, "do not fit"},
  };
  const RequestCheck check;
  for (const Case& request : cases) {
    SCOPED_TRACE(request.method);
    const auto problem = check.problem(request.method, request.arguments);
    if (request.problem == nullptr) {
      // The streamed text is evaluated only when the check fails, so *problem is read only when a
      // problem exists.
      EXPECT_FALSE(problem) << *problem;
    } else {
      // ASSERT stops here so the dereferences below never touch an empty result.
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(request.problem), std::string::npos) << *problem;
      EXPECT_TRUE(problem->starts_with("not sent: ")) << *problem;
    }
  }
}

TEST(RequestCheckTest, TheDoubleWithoutAnAgentSaysToStartTheAgentFirst) {
  const platform::testing::TemporaryDirectory runtime;
  ::chmod(runtime.path().c_str(), 0700);
  const platform::testing::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path());
  // Standard error is kept apart so that errorOutput holds only the diagnostics searched below.
  // The 30-second limit bounds a hung run.
  const auto result = platform::ProcessRunner().run(MAIN_APP_DOUBLE, {}, std::chrono::seconds(30),
                                                    platform::ProcessRunner::Output::kSeparate);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errorOutput.find("the agent does not serve \"Quillet\""), std::string::npos)
      << result.errorOutput;
  EXPECT_NE(result.errorOutput.find("Start the agent first"), std::string::npos)
      << result.errorOutput;
}

}  // namespace
}  // namespace quillet::testing
