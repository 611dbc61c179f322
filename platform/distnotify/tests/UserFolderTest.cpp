/*
 * Table-driven checks of two UserFolder rules: which folder names stand for a user id, and what
 * standing a folder's stat record gives it relative to one user. Each case runs in a loop and tags
 * any failure with its input, so one bad row does not hide the others.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/distnotify/UserFolder.h"

namespace platform {
namespace {

// The rows accept a plain decimal id that fits in uid_t (4294967295 passes, 4294967296 does not),
// with or without dot-separated parts after it ("1000.a.b" gives 1000). They reject a leading zero
// or sign, a bare trailing dot, a leading dot and any non-digit.
TEST(UserFolderTest, ANameStandsForAUserOnlyAsTheCentresWriteIt) {
  const struct {
    std::string name;
    std::optional<uid_t> user;
  } cases[] = {
      {UserFolder::primaryName(1000), 1000},
      {UserFolder::fallbackName(1000, "0a1b2c3d"), 1000},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"1000.a.b", 1000},
      {"", std::nullopt},
      {"1000.", std::nullopt},
      {".1000", std::nullopt},
      {"01000", std::nullopt},
      {"+1000", std::nullopt},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
      {"1000x", std::nullopt},
      {"x1000", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(UserFolder::userOfName(test.name), test.user) << "'" << test.name << "'";
  }
}

// The rows give own only to a directory owned by kUser that neither group nor others may write, so
// 0755 is own. Any group or other write bit makes it open, and the sticky bit in 01777 does not
// help. Another owner, root, or any non-directory gives foreign.
TEST(UserFolderTest, AFolderIsAUsersOwnOnlyWhenNobodyElseMayWriteToIt) {
  using Standing = UserFolder::Standing;
  constexpr uid_t kUser = 4242;
  const struct {
    mode_t mode;
    uid_t owner;
    Standing standing;
  } cases[] = {
      {S_IFDIR | 0700, kUser, Standing::own},     {S_IFDIR | 0755, kUser, Standing::own},
      {S_IFDIR | 0770, kUser, Standing::open},    {S_IFDIR | 01777, kUser, Standing::open},
      {S_IFDIR | 0702, kUser, Standing::open},    {S_IFDIR | 0700, kUser + 1, Standing::foreign},
      {S_IFDIR | 0700, 0, Standing::foreign},     {S_IFREG | 0600, kUser, Standing::foreign},
      {S_IFLNK | 0777, kUser, Standing::foreign}, {S_IFSOCK | 0600, kUser, Standing::foreign},
  };
  for (const auto& test : cases) {
    // Value-initialised, so every field but the mode and the owner set below is zero.
    struct stat info {};
    info.st_mode = test.mode;
    info.st_uid = test.owner;
    // The mode prints in octal to match the table, then the stream goes back to decimal for the
    // owner.
    EXPECT_EQ(UserFolder::standingOf(info, kUser), test.standing)
        << std::oct << test.mode << std::dec << " owner " << test.owner;
  }
}

}  // namespace
}  // namespace platform
