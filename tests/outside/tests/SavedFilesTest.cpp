/*
 * Checks SavedFiles directly on a temporary root, then runs the outside-services program as a
 * child process and ends it with SIGTERM. It then checks that each file the program changed under
 * the root is back as before, and that what it made is gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "pemmit-send/Deployment.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/outside/SavedFiles.h"

extern char** environ;

namespace outside {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAgentInfo =
    "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/Info.plist";
constexpr const char* kReadyFile = "/var/run/outside-services.ready";

// Gives 0 when the path cannot be stat'ed, a mode that none of these checks expects.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(SavedFilesTest, PutsBackContentsAndModeAndRemovesWhatWasMade) {
  const platform::testing::TemporaryRoot root;
  const std::string kept = root / "kept.plist";
  const std::string made = root / "made/settings.plist";
  const std::string madeFolder = root / "made";
  const std::string sharedFolder = root / "shared";
  ASSERT_FALSE(platform::writeFileAtomically(kept, "before", 0600));
  {
    SavedFiles saved;
    // Only kept exists so far; madeFolder, made and sharedFolder are saved as absent, in that
    // order, so restore removes made before madeFolder.
    for (const auto& path : {kept, madeFolder, made, sharedFolder}) saved.save(path);
    // A second save comes after a change: the first one holds.
    ASSERT_FALSE(platform::writeFileAtomically(kept, "after", 0644));
    // kept was already saved with "before" and 0600, so this save leaves that entry unchanged.
    saved.save(kept);
    std::filesystem::create_directories(madeFolder);
    std::filesystem::create_directories(sharedFolder);
    ASSERT_FALSE(platform::writeFileAtomically(made, "new", 0644));
    // Something another program put there keeps its folder.
    ASSERT_FALSE(platform::writeFileAtomically(sharedFolder + "/other", "", 0644));

    saved.restore();
    EXPECT_EQ(platform::readFile(kept), "before");
    EXPECT_EQ(modeOf(kept), 0600u);
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_FALSE(std::filesystem::exists(madeFolder));
    // sharedFolder is not empty, so its removal fails with directory_not_empty; that still counts
    // as put back, and restore does not throw.
    EXPECT_TRUE(std::filesystem::exists(sharedFolder + "/other"));

    // Left unrestored, the destructor puts it back.
    saved.save(kept);
    ASSERT_FALSE(platform::writeFileAtomically(kept, "again", 0644));
  }
  EXPECT_EQ(platform::readFile(kept), "before");
}

// The program ends as the main job ends it; it must not leave the product pointed at
// the ports it closed.
TEST(SavedFilesTest, TheOutsideServicesPutTheProductBackWhenTheyEnd) {
  // Without collector settings beforehand, the file must be gone afterwards; with them, it must
  // come back unchanged.
  for (const bool hadCollectorSettings : {false, true}) {
    SCOPED_TRACE(hadCollectorSettings);
    const platform::testing::TemporaryRoot root;
    const std::string info = root.resolve(kAgentInfo);
    const std::string collector = root.resolve(pemmit::Deployment::kCollectorSettingsPath);
    std::filesystem::create_directories(std::filesystem::path(info).parent_path());
    const std::string installed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleIdentifier</key>\n\t<string>Quillet</string>\n</dict>\n</plist>\n";
    ASSERT_FALSE(platform::writeFileAtomically(info, installed, 0644));
    std::optional<std::string> settings;
    if (hadCollectorSettings) {
      settings = "<plist version=\"1.0\"><dict/></plist>\n";
      std::filesystem::create_directories(std::filesystem::path(collector).parent_path());
      ASSERT_FALSE(platform::writeFileAtomically(collector, *settings, 0644));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null, and stderr is duplicated onto it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // OUTSIDE_SERVICES is a macro that gives the path of the program to spawn.
    std::string program = OUTSIDE_SERVICES, option = "--root", where = root.path();
    char* arguments[] = {program.data(), option.data(), where.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The program writes the ready file only after pointing the product at the services, so once
    // the file exists the agent's property list must differ.
    const bool ready = platform::testing::waitUntil(
        [&] { return std::filesystem::exists(root.resolve(kReadyFile)); }, 30s);
    EXPECT_TRUE(ready);
    EXPECT_NE(platform::readFile(info), installed);

    ::kill(pid, SIGTERM);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A zero exit means the program got through restore() without throwing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(platform::readFile(info), installed);
    // readFile gives an optional, so a nullopt expectation means the file must not exist.
    EXPECT_EQ(platform::readFile(collector), settings);
    EXPECT_FALSE(std::filesystem::exists(root.resolve(kReadyFile)));
    // The certificate folder was saved as absent and its certificate is removed before it, so the
    // folder is empty by then and is removed too.
    EXPECT_FALSE(std::filesystem::exists(root.resolve("/var/run/outside-services")));
  }
}

}  // namespace
}  // namespace outside
