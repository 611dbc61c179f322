/*
 * Runs SystemWorkspace against a temporary root with bundles built on disk. Script bundles record
 * their arguments, and waiting bundles copy the test application and stay alive until signalled.
 * Each launched process is held by a pidfd that TearDown kills. The tests cover the URL policy,
 * passing the URL to the opener, a missing opener, argument vectors, rejected executables, and
 * finding and terminating processes.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "platform/runtime/Errno.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/workspace/SystemWorkspace.h"
#include "platform/workspace/WorkspaceError.h"

namespace fs = std::filesystem;
using platform::PropertyValue;
using platform::RunningApplication;
using platform::SystemWorkspace;
using platform::WorkspaceError;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  // A final line break adds no empty element, so "a\nb\n" gives two lines.
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// True once the process behind `process` (a pidfd) has ended.
bool ended(const platform::UniqueFd& process, int timeoutMs = 10'000) {
  pollfd polled{process.get(), POLLIN, 0};
  // A pidfd polls readable once its process has ended. A timeout of 0 checks without waiting, and
  // a timeout gives false.
  return ::poll(&polled, 1, timeoutMs) == 1;
}

class SystemWorkspaceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Signalling through the pidfd cannot hit a process that reused the id. Failures, for example
    // for processes already ended, are ignored.
    for (const auto& process : started_) ::pidfd_send_signal(process.get(), SIGKILL, nullptr, 0);
  }

  // Makes "<root>/Applications/<name>.app" whose Info.plist holds `info` and whose
  // "Contents/MacOS" folder is made empty.
  std::string bundle(const std::string& name, PropertyValue::Dictionary info) {
    const std::string path = root_ / ("Applications/" + name + ".app");
    fs::create_directories(path + "/Contents/MacOS");
    // writeFile answers an error, so EXPECT_FALSE checks the plist was written.
    EXPECT_FALSE(platform::PropertyList::writeFile(path + "/Contents/Info.plist",
                                                   PropertyValue(std::move(info)),
                                                   platform::PropertyList::Format::Xml, 0644));
    return path;
  }

  // A bundle whose executable `name` is the given shell script.
  std::string scriptBundle(const std::string& bundleName, const std::string& identifier,
                           const std::string& body) {
    const std::string path = bundle(bundleName, {{"CFBundleIdentifier", PropertyValue(identifier)},
                                                 {"CFBundleExecutable", PropertyValue("run")}});
    writeScript(path + "/Contents/MacOS/run", body);
    return path;
  }

  // A bundle whose executable is a copy of the test application, which waits to be ended.
  std::string waitingBundle(const std::string& bundleName, const std::string& identifier) {
    const std::string path =
        bundle(bundleName, {{"CFBundleIdentifier", PropertyValue(identifier)},
                            {"CFBundleName", PropertyValue(bundleName)},
                            {"CFBundleExecutable", PropertyValue(bundleName)}});
    fs::copy_file(TEST_APPLICATION_PATH, path + "/Contents/MacOS/" + bundleName);
    return path;
  }

  static void writeScript(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    // The shebang and mode 0755 let the file be started directly by its path, as the workspace
    // does.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // Launches and keeps a handle that ends the process when the test does.
  RunningApplication launch(const std::string& bundlePath, bool newInstance = true) {
    // newInstance defaults to true, so every call starts its own process instead of reusing one.
    const auto launched = workspace_.launchApplication(bundlePath, {newInstance, {}});
    EXPECT_TRUE(launched) << (launched ? "" : launched.error().fullDescription());
    if (!launched) return {};
    watch(launched.value().processIdentifier);
    return launched.value();
  }

  void watch(pid_t pid) {
    // Opened right after the launch so the handle refers to the started process even if it ends
    // later.
    started_.emplace_back(::pidfd_open(pid, 0));
    EXPECT_TRUE(started_.back().valid());
  }

  platform::testing::TemporaryRoot root_;
  const std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  SystemWorkspace workspace_{{.productUrlSchemes = {"VyrMain"}, .logger = logger_}};
  std::vector<platform::UniqueFd> started_;
};

TEST_F(SystemWorkspaceTest, OpensOnlyWebAndProductUrlsEachAsTheOpenersOneArgument) {
  const std::string opened = root_ / "opened";
  // The opener appends the argument count and the first argument per call, so each opened URL must
  // give the line "1 <url>".
  writeScript(root_ / "usr/bin/xdg-open", "printf '%s %s\\n' \"$#\" \"$1\" >> '" + opened + "'");

  struct Refused {
    const char* url;
    const char* logged;
  } refused[] = {
      {"file:///etc/passwd", "Refused to open a URL with the scheme \"file\""},
      {"FILE:///etc/passwd", "Refused to open a URL with the scheme \"file\""},
      {"javascript:alert(document.cookie)", "Refused to open a URL with the scheme \"javascript\""},
      {"vyrother://loginAccount", "Refused to open a URL with the scheme \"vyrother\""},
      {"ftp://example.com/", "Refused to open a URL with the scheme \"ftp\""},
      {"example.com/page", "Refused to open a URL without a scheme"},
      {"", "Refused to open a URL without a scheme"},
      {":https://example.com", "Refused to open a URL without a scheme"},
      {"1http://example.com", "Refused to open a URL without a scheme"},
      {"https://example.com/a b",
       "Refused to open a \"https\" URL holding blanks or control characters"},
      {"https://example.com/\nforged line",
       "Refused to open a \"https\" URL holding blanks or control characters"},
  };
  // Each refusal must be an error, in the workspace domain, with code kUrlRefused, logged as a
  // warning with the expected text. "FILE" shows the logged scheme is lowered, and the blank cases
  // pass the scheme check first.
  for (const auto& c : refused) {
    const auto error = workspace_.openUrl(c.url);
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(error->domain, WorkspaceError::kDomain);
    EXPECT_EQ(error->code, WorkspaceError::kUrlRefused);
    EXPECT_EQ(logger_->messages().back(), c.logged) << c.url;
    EXPECT_EQ(logger_->lines().back().level, platform::LogLevel::Warning);
  }
  // One message per refused URL: nothing was logged twice.
  EXPECT_EQ(logger_->messages().size(), std::size(refused));

  // Shell metacharacters hold no blank or control byte, so the policy allows them. The missing
  // "pwned" files below show no shell interpreted the URL.
  const std::vector<std::string> allowed = {
      "https://example.com/?a=1&b=$(touch${IFS}pwned);c|d`touch${IFS}pwned`",
      "HTTP://Example.com/",
      "vyrmain://loginAccount",
  };
  for (const auto& url : allowed) EXPECT_FALSE(workspace_.openUrl(url)) << url;
  std::string record;
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    record = platform::readFile(opened).value_or("");
    return lines(record).size() >= allowed.size();
  }));
  // The openers run side by side, so their lines come in any order.
  auto recorded = lines(record);
  std::vector<std::string> expected;
  for (const auto& url : allowed) expected.push_back("1 " + url);
  // Sorted on both sides because the detached openers may finish in any order.
  std::sort(recorded.begin(), recorded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(SystemWorkspaceTest, AMissingOpenerIsAnError) {
  // No opener was written under the root here. Starting fails with ENOENT as the cause, logged at
  // error level.
  const auto error = workspace_.openUrl("https://example.com/");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, WorkspaceError::kLaunchFailed);
  ASSERT_TRUE(error->underlying);
  EXPECT_EQ(error->underlying->code, ENOENT);
  EXPECT_EQ(logger_->lines().back().level, platform::LogLevel::Error);
}

TEST_F(SystemWorkspaceTest, LaunchesTheBundlesExecutableWithTheArgumentVector) {
  const std::string record = root_ / "arguments";
  // The script writes to a .part file and renames it, so the record appears complete and waitUntil
  // never reads half of it.
  const std::string app = scriptBundle("Main", "com.example.main",
                                       "printf '%s\\n' \"$0\" \"$@\" > '" + record +
                                           ".part' && mv '" + record + ".part' '" + record + "'");
  // A blank, shell syntax, "--" and an empty string must each arrive as one unchanged argument, in
  // order.
  const std::vector<std::string> arguments = {"backgroundMode", "two words", "$(touch pwned)",
                                              "a;b|c",          "--",        ""};

  const auto launched = workspace_.launchApplication(app, {true, arguments});
  ASSERT_TRUE(launched) << launched.error().fullDescription();
  EXPECT_GT(launched.value().processIdentifier, 0);
  EXPECT_EQ(launched.value().bundleIdentifier, "com.example.main");
  EXPECT_EQ(launched.value().localizedName, "Main");
  EXPECT_EQ(launched.value().bundlePath, app);
  // The recorded path is canonical, which is also what the script sees as $0 on the first line.
  EXPECT_EQ(launched.value().executablePath, fs::canonical(app + "/Contents/MacOS/run"));
  EXPECT_EQ(workspace_.frontmostApplication(), launched.value());

  ASSERT_TRUE(platform::testing::waitUntil([&] { return fs::exists(record); }));
  std::vector<std::string> expected = {launched.value().executablePath};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(lines(platform::readFile(record).value_or("")), expected);
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(SystemWorkspaceTest, AnExecutableOutsideTheBundleIsNeverLaunched) {
  const std::string outsider = root_ / "outsider";
  const std::string ran = root_ / "ran";
  writeScript(outsider, ": > '" + ran + "'");

  struct Case {
    const char* name;
    std::optional<std::string> executable;
    // Prepares Contents/MacOS of the bundle at the path given.
    std::function<void(const std::string&)> prepare;
    long code;
  } cases[] = {
      {"NoName", std::nullopt, [](const std::string&) {}, WorkspaceError::kNoExecutable},
      {"Climbs", "../../../../outsider", [](const std::string&) {}, WorkspaceError::kNoExecutable},
      {"Nested", "sub/run",
       [&](const std::string& macOs) { writeScript(macOs + "/sub/run", ": > '" + ran + "'"); },
       WorkspaceError::kNoExecutable},
      {"Dots", "..", [](const std::string&) {}, WorkspaceError::kNoExecutable},
      {"Missing", "run", [](const std::string&) {}, WorkspaceError::kNoExecutable},
      {"LinkOut", "run",
       [&](const std::string& macOs) { fs::create_symlink(outsider, macOs + "/run"); },
       WorkspaceError::kNoExecutable},
      {"FolderLinkOut", "outsider",
       [&](const std::string& macOs) {
         fs::remove(macOs);
         fs::create_directory_symlink(root_.path(), macOs);
       },
       WorkspaceError::kNoExecutable},
      {"Folder", "run", [](const std::string& macOs) { fs::create_directory(macOs + "/run"); },
       WorkspaceError::kNoExecutable},
  };
  // Each case builds its bundle and prepares Contents/MacOS. Every case must be refused with
  // kNoExecutable: a missing name, a climbing path, a subfolder, "..", a missing file, a link
  // leaving the bundle, a MacOS folder that is a link to the root, and a folder named like the
  // executable.
  for (const auto& c : cases) {
    PropertyValue::Dictionary info;
    if (c.executable) info.emplace("CFBundleExecutable", PropertyValue(*c.executable));
    const std::string app = bundle(c.name, std::move(info));
    c.prepare(app + "/Contents/MacOS");
    const auto launched = workspace_.launchApplication(app, {true, {}});
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error().domain, WorkspaceError::kDomain) << c.name;
    EXPECT_EQ(launched.error().code, c.code) << c.name;
  }
  // A path with nothing at it is not a bundle.
  const auto notABundle = workspace_.launchApplication(root_ / "Applications/None.app", {});
  ASSERT_FALSE(notABundle);
  EXPECT_EQ(notABundle.error().code, WorkspaceError::kNotABundle);

  // Neither the outsider nor the nested script ran, since both would have created this file.
  EXPECT_FALSE(fs::exists(ran));

  // A link that stays inside the bundle is followed.
  const std::string app = bundle("LinkIn", {{"CFBundleExecutable", PropertyValue("run")}});
  writeScript(app + "/Contents/Resources/real", ": > '" + ran + "'");
  // The relative link resolves from Contents/MacOS to Contents/Resources/real, inside the bundle,
  // so this launch must run it.
  fs::create_symlink("../Resources/real", app + "/Contents/MacOS/run");
  ASSERT_TRUE(workspace_.launchApplication(app, {true, {}}));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return fs::exists(ran); }));
}

TEST_F(SystemWorkspaceTest, FindsApplicationsByProcessIdAndTerminatesThemByBundleIdentifier) {
  const std::string alpha = waitingBundle("Alpha", "com.example.alpha");
  const std::string beta = waitingBundle("Beta", "com.example.beta");
  const RunningApplication alpha1 = launch(alpha);
  const RunningApplication alpha2 = launch(alpha);
  const RunningApplication beta1 = launch(beta);
  ASSERT_NE(alpha1.processIdentifier, alpha2.processIdentifier);

  const auto found = workspace_.runningApplication(alpha2.processIdentifier);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, alpha2);
  EXPECT_EQ(found->bundleIdentifier, "com.example.alpha");
  EXPECT_EQ(found->localizedName, "Alpha");
  EXPECT_EQ(found->bundlePath, alpha);

  // The test process lies in no bundle, so it has no identifier or bundle path, and its name is
  // its executable's file name.
  const auto self = workspace_.runningApplication(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->bundleIdentifier, std::nullopt);
  EXPECT_EQ(self->bundlePath, "");
  EXPECT_EQ(self->localizedName, "platform_workspace_tests");
  // INT_MAX names no running process here, and 0 is answered by the guard for ids at or below
  // zero.
  EXPECT_FALSE(workspace_.runningApplication(INT_MAX));
  EXPECT_FALSE(workspace_.runningApplication(0));

  // Without a new instance, a running one is brought to the front and nothing starts.
  const auto again = workspace_.launchApplication(beta, {false, {"ignored"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().processIdentifier, beta1.processIdentifier);
  EXPECT_EQ(workspace_.frontmostApplication(), again.value());

  // Both alpha processes are asked and end within the timeout. Beta is checked without waiting, to
  // show it was left running.
  EXPECT_EQ(workspace_.terminateApplications("com.example.alpha"), 2u);
  EXPECT_TRUE(ended(started_[0]));
  EXPECT_TRUE(ended(started_[1]));
  EXPECT_FALSE(ended(started_[2], 0));
  // Ended processes no longer appear in /proc, so asking again counts none, and the empty
  // identifier asks nobody.
  EXPECT_EQ(workspace_.terminateApplications("com.example.alpha"), 0u);
  EXPECT_EQ(workspace_.terminateApplications(""), 0u);
  EXPECT_EQ(workspace_.terminateApplications("com.example.beta"), 1u);
  EXPECT_TRUE(ended(started_[2]));
}

}  // namespace
