/*
 * Checks that GroupContainer::path places valid identifiers under HOME's Library/Group Containers
 * folder, and that identifiers able to leave that folder are refused by both isValidIdentifier and
 * path.
 */
#include <gtest/gtest.h>

#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/testing/ScopedEnvironment.h"

using platform::GroupContainer;

namespace {

TEST(GroupContainerTest, ValidGroupsLiveUnderTheUsersGroupContainers) {
  // HOME is set only for this scope, making the expected path exact.
  platform::testing::ScopedEnvironment home("HOME", "/home/someone");
  EXPECT_EQ(GroupContainer::path("58QKT2ZV1M.group.com.trunex.osx"),
            "/home/someone/Library/Group Containers/58QKT2ZV1M.group.com.trunex.osx");
}

TEST(GroupContainerTest, IdentifiersThatCouldLeaveTheFolderAreRejected) {
  const std::vector<std::string> groups{
      "", ".", "..", "../x", "a/b", "a b", "group\n", std::string(256, 'a'), "~"};
  for (const std::string& group : groups) {
    EXPECT_FALSE(GroupContainer::isValidIdentifier(group)) << group;
    EXPECT_FALSE(GroupContainer::path(group));
  }
  EXPECT_TRUE(GroupContainer::isValidIdentifier("a_b-c.d"));
}

}  // namespace
