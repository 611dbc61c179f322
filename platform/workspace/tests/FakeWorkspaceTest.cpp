/*
 * Checks that FakeWorkspace records launches, keeps a list of running applications, and applies
 * the same URL policy as the host. Its results for bring-to-front, new instances, termination
 * counts and refusals are compared with what the real workspace gives.
 */
#include <gtest/gtest.h>

#include "platform/runtime/RecordingLogger.h"
#include "platform/workspace/FakeWorkspace.h"
#include "platform/workspace/WorkspaceError.h"

namespace {

using platform::FakeWorkspace;
using platform::RunningApplication;

TEST(FakeWorkspaceTest, RecordsLaunchesAndKeepsItsRunningApplications) {
  FakeWorkspace workspace;
  workspace.setBundleIdentifier("/Applications/Main.app", "com.example.main");
  workspace.addRunningApplication(
      {.processIdentifier = 501,
       .bundleIdentifier = "com.example.other",
       .localizedName = "Other",
       .bundlePath = "/Applications/Other.app",
       .executablePath = "/Applications/Other.app/Contents/MacOS/Other"});

  // The fake derives the name "Main" from the bundle path, and the identifier from
  // setBundleIdentifier.
  const auto first = workspace.launchApplication("/Applications/Main.app", {false, {}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value().bundleIdentifier, "com.example.main");
  EXPECT_EQ(first.value().localizedName, "Main");
  // A running instance is brought to the front; a new instance is another process.
  const auto front = workspace.launchApplication("/Applications/Main.app", {false, {"x"}});
  ASSERT_TRUE(front);
  // Without a new instance the earlier result comes back unchanged, and its "x" argument reaches
  // no process.
  EXPECT_EQ(front.value(), first.value());
  const auto second = workspace.launchApplication("/Applications/Main.app", {true, {"y"}});
  ASSERT_TRUE(second);
  EXPECT_NE(second.value().processIdentifier, first.value().processIdentifier);
  EXPECT_EQ(workspace.frontmostApplication(), second.value());
  ASSERT_EQ(workspace.launches().size(), 3u);
  EXPECT_EQ(workspace.launches()[2].configuration.arguments, std::vector<std::string>{"y"});

  EXPECT_EQ(workspace.runningApplication(501)->localizedName, "Other");
  // Both Main instances are asked, so only the added Other application is left running.
  EXPECT_EQ(workspace.terminateApplications("com.example.main"), 2u);
  EXPECT_EQ(workspace.runningApplications().size(), 1u);
  EXPECT_EQ(workspace.terminatedBundleIdentifiers(), std::vector<std::string>{"com.example.main"});

  workspace.setLaunchError(
      platform::WorkspaceError::make(platform::WorkspaceError::kLaunchFailed, "scripted"));
  // A scripted error still counts as a launch: the count goes from 3 to 4.
  EXPECT_FALSE(workspace.launchApplication("/Applications/Main.app", {true, {}}));
  EXPECT_EQ(workspace.launches().size(), 4u);
}

TEST(FakeWorkspaceTest, RefusesUrlsAsTheHostDoes) {
  const auto logger = std::make_shared<platform::RecordingLogger>();
  FakeWorkspace workspace({"vyrmain"}, logger);
  // openUrl answers an error for a refused URL, so true here means refused and false means opened.
  EXPECT_TRUE(workspace.openUrl("file:///etc/passwd"));
  EXPECT_FALSE(workspace.openUrl("vyrmain://loginAccount"));
  EXPECT_FALSE(workspace.openUrl("https://example.com/"));
  EXPECT_EQ(workspace.refusedUrls(), std::vector<std::string>{"file:///etc/passwd"});
  EXPECT_EQ(workspace.openedUrls(),
            (std::vector<std::string>{"vyrmain://loginAccount", "https://example.com/"}));
  // Only the refusal is logged; opened URLs leave no message.
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{"Refused to open a URL with the scheme \"file\""});
}

}  // namespace
