// The product as scripts/install-product.sh lays it out for the demo, moved away from
// where it was installed: every installed program and library finds the product's
// libraries inside the installation, through search paths relative to itself, never in
// the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "tests/e2e/InstalledPaths.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFrameworks = "Applications/VYR! Tulnet.app/Contents/Frameworks";
constexpr const char* kAgent =
    "Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet";

using Output = platform::ProcessRunner::Output;

std::string runTool(const std::string& tool, const std::vector<std::string>& arguments) {
  const auto result = platform::ProcessRunner().run(tool, arguments, 60s, Output::kCombined);
  EXPECT_TRUE(result.succeeded()) << tool << " " << arguments.front() << ": " << result.output;
  return result.output;
}

// Runs `command` in a mount namespace of its own: root's, or else a user namespace's.
platform::ProcessRunner::Result runInMountNamespace(const std::vector<std::string>& command,
                                                    Output output) {
  std::vector<std::string> arguments{"--mount", "--propagation", "private"};
  if (::geteuid() != 0) arguments.insert(arguments.begin(), "--map-root-user");
  arguments.insert(arguments.end(), command.begin(), command.end());
  return platform::ProcessRunner().run("/usr/bin/unshare", arguments, 60s, output);
}

bool isElf(const fs::path& file) {
  constexpr char kMagic[] = {0x7f, 'E', 'L', 'F'};
  char magic[sizeof kMagic] = {};
  std::ifstream(file, std::ios::binary).read(magic, sizeof magic);
  return std::equal(std::begin(magic), std::end(magic), std::begin(kMagic));
}

// The folders named by the RUNPATH or RPATH entries of an ELF file's dynamic section.
std::vector<std::string> searchPaths(const fs::path& file) {
  std::vector<std::string> paths;
  std::istringstream lines(runTool("/usr/bin/readelf", {"-d", "-W", file.string()}));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) {
      continue;
    }
    const auto open = line.find('[');
    std::istringstream entries(line.substr(open + 1, line.rfind(']') - open - 1));
    for (std::string entry; std::getline(entries, entry, ':');) paths.push_back(entry);
  }
  return paths;
}

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed =
        platform::ProcessRunner().run(VYR_SOURCE_DIR "/scripts/install-product.sh",
                                      {installedAt_.path(), VYR_BUILD_DIR, "--demo"},
                                      e2e::installed::kInstallLimit, Output::kCombined);
    ASSERT_TRUE(installed.succeeded()) << installed.output;
    // The copy keeps nothing of where it was installed.
    const auto copied =
        platform::ProcessRunner().run("/bin/cp", {"-a", installedAt_.path(), root_.string()},
                                      e2e::installed::kInstallLimit, Output::kCombined);
    ASSERT_TRUE(copied.succeeded()) << copied.output;
    fs::remove_all(installedAt_.path());
  }

  std::vector<fs::path> installedBinaries() const {
    std::vector<fs::path> binaries;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && isElf(entry.path())) binaries.push_back(entry.path());
    }
    return binaries;
  }

  const platform::testing::TemporaryDirectory installedAt_;
  const platform::testing::TemporaryDirectory movedTo_;
  const fs::path root_ = fs::path(movedTo_.path()) / "root";
};

// The kill-switch stand-in logs every request, also one it could not carry out, once the
// state it keeps is as asked.
TEST_F(InstallationTest, TheKillSwitchStandInLogsEveryRequestOnceItsStateIsSet) {
  const std::string script =
      (root_ / "Library/Application Support/VyrTulnet/hub/modules/040_killswitch.sh").string();
  const fs::path state = root_ / "var/run/killswitch.active";
  const fs::path log = root_ / "var/log/hub.log";
  struct Case {
    const char* request;
    bool stateMadeUnwritable;
    int status;
    bool activeAfter;
  };
  const Case cases[] = {
      {"activate", false, 0, true}, {"active", false, 0, true},     {"deactivate", false, 0, false},
      {"active", false, 1, false},  {"anchor", false, 0, false},    {"unknown", false, 2, false},
      {"activate", true, 2, false}, {"deactivate", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + (c.stateMadeUnwritable ? " (state unwritable)" : ""));
    // A folder where the state file belongs: neither made nor removed, whoever runs it.
    if (c.stateMadeUnwritable) fs::create_directories(state);
    std::ifstream before(log);
    const std::string logged{std::istreambuf_iterator<char>(before),
                             std::istreambuf_iterator<char>()};
    const auto result =
        platform::ProcessRunner().run("/bin/sh", {script, c.request}, 60s, Output::kCombined);
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    std::ifstream after(log);
    const std::string text{std::istreambuf_iterator<char>(after), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(std::string("kill switch asked: ") + c.request + "\n", logged.size()),
              std::string::npos)
        << text;
    EXPECT_EQ(fs::is_regular_file(state), c.activeAfter);
    if (c.stateMadeUnwritable) fs::remove_all(state);
  }
}

TEST_F(InstallationTest, EveryBinaryFindsTheProductLibrariesInsideTheInstallation) {
  std::set<std::string> productLibraries;
  for (const auto& entry : fs::directory_iterator(root_ / kFrameworks)) {
    productLibraries.insert(entry.path().filename());
  }
  ASSERT_EQ(productLibraries, (std::set<std::string>{"libledgra.so", "libqmx2keychain.so"}));

  const auto binaries = installedBinaries();
  // The programs, the tools, the main application's double and the frameworks.
  ASSERT_GE(binaries.size(), 11u);
  int resolved = 0;
  for (const auto& binary : binaries) {
    SCOPED_TRACE(binary.string());
    for (const auto& path : searchPaths(binary)) EXPECT_TRUE(path.starts_with("$ORIGIN")) << path;
    std::istringstream lines(runTool("/usr/bin/ldd", {binary.string()}));
    for (std::string line; std::getline(lines, line);) {
      const auto arrow = line.find(" => ");
      if (arrow == std::string::npos) continue;
      const auto from = line.find_first_not_of(" \t");
      const std::string library = line.substr(from, arrow - from);
      if (!productLibraries.contains(library)) continue;
      const std::string location = line.substr(arrow + 4, line.rfind(" (") - arrow - 4);
      EXPECT_EQ(fs::weakly_canonical(location), fs::weakly_canonical(root_ / kFrameworks / library))
          << line;
      ++resolved;
    }
  }
  // The agent loads Ledgra.
  EXPECT_GE(resolved, 1);
}

// The build folder behind an empty one, as for a user who cannot enter it, or once it is
// gone: the agent still starts.
TEST_F(InstallationTest, TheAgentStartsWithTheBuildFolderOutOfReach) {
  const auto probe = runInMountNamespace({"/bin/true"}, Output::kCombined);
  if (!probe.succeeded()) GTEST_SKIP() << "no mount namespace here: " << probe.output;

  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "run");
  const auto agent =
      runInMountNamespace({"/bin/sh", "-c",
                           "mount -t tmpfs none \"$1\" && VYRTULNET_ROOT=\"$2\" HOME=\"$2/home\" "
                           "XDG_RUNTIME_DIR=\"$2/run\" exec \"$2/$3\" vpnname",
                           "sh", VYR_BUILD_DIR, root_.string(), kAgent},
                          Output::kSeparate);
  EXPECT_TRUE(agent.succeeded()) << agent.exitStatus << ": " << agent.errorOutput;
  // No VPN name was ever stored.
  EXPECT_EQ(agent.output, "vpnname:") << agent.errorOutput;
}

}  // namespace
}  // namespace e2e
