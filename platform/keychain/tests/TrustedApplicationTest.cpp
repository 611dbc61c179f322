/*
 * Checks how TrustedApplication names programs: the caller by the canonical path of
 * /proc/self/exe, any other program by the canonical path of the file a given path leads to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/keychain/TrustedApplication.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform::keychain {
namespace {

TEST(TrustedApplicationTest, SelfIsTheRunningExecutable) {
  std::optional<TrustedApplication> self;
  ASSERT_EQ(TrustedApplication::create(std::nullopt, self), status::kSuccess);
  EXPECT_EQ(self->executable(), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(TrustedApplication::callerExecutable(), self->executable());
}

TEST(TrustedApplicationTest, PathsResolveToTheirExecutableAndMissingProgramsCannotBeTrusted) {
  platform::testing::TemporaryDirectory dir;
  const std::string program = dir / "program";
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  // Written by ofstream without chmod, so the file has no execute bit.
  const std::string notExecutable = dir / "data";
  std::ofstream(notExecutable) << "x";
  const std::string link = dir / "link";
  std::filesystem::create_symlink(program, link);

  std::optional<TrustedApplication> application;
  ASSERT_EQ(TrustedApplication::create(link, application), status::kSuccess);
  EXPECT_EQ(application->executable(), std::filesystem::canonical(program).string());

  // A missing path, a file without execute permission and a directory all fail the same way, and
  // each failure empties application even though it held a value from the link case.
  for (const std::string& path : {dir / "missing", notExecutable, dir.path()}) {
    EXPECT_EQ(TrustedApplication::create(path, application), status::kFileNotFound) << path;
    EXPECT_FALSE(application);
  }
}

}  // namespace
}  // namespace platform::keychain
