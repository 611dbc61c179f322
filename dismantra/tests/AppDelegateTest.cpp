/*
 * Tests AppDelegate against a temporary filesystem root, a recording privileged executor and
 * restart, and two driven queues that run only when the test drains them. Each test writes a
 * shell-script install tool, launches a delegate, presses confirm and drains both queues until
 * idle. It then compares the dialog's six visible properties, the recorded executions and the
 * captured syslog lines. Every localized text maps to its key except Reboot, so the confirm title
 * also shows which table supplied the texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/localization/Localization.h"
#include "dismantra/AppDelegate.h"
#include "platform/privileged/RecordingPrivilegedExecution.h"
#include "platform/restart/RecordingSystemRestart.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace dismantra {
namespace {

using Action = AppDelegate::ConfirmAction;
using platform::Error;
using platform::PrivilegedExecution;

// Every text reads as its key, but one that shows where the texts come from.
std::string stringsTable() {
  // Only Reboot maps to a different text, so a confirm title of "Restart now" shows that texts
  // really come from this table.
  std::string table = "\"Reboot\" = \"Restart now\";\n";
  for (const char* key : {"UninstallTitle", "UninstallDesc", "Uninstall", "Uninstalling", "Quit",
                          "UninstallationComplete", "UninstallationCompleteDetail",
                          "RebootIsNecessary", "UninstallationError", "HalcyraNotInstalled"}) {
    table += "\"" + std::string(key) + "\" = \"" + key + "\";\n";
  }
  return table;
}

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bundle_ / "Resources/en.lproj");
    std::ofstream(bundle_ / "Resources/en.lproj/Localizable.strings") << stringsTable();
    // Installs the table as the process-wide localization source; TearDown clears it again so no
    // later test sees it.
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(bundle_.path()), std::vector<std::string>{"en"}));
    // The support folder under the temporary root is what makes the product count as installed in
    // most tests.
    std::filesystem::create_directories(root_.resolve(AppDelegate::kSupportFolderPath));
    // Gives the tool's folder the owner-only write mode that the ownership check demands of the
    // script's folders too.
    ASSERT_EQ(::chmod(tools_.path().c_str(), 0755), 0);
    makeScript();
  }

  // The uninstall script as the installer leaves it: its folders and itself writable by
  // their owner only.
  void makeScript() {
    const std::filesystem::path script = root_.resolve(AppDelegate::kUninstallScriptPath);
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\n";
    // Walks from the script up to the temporary root itself, setting 0755 on each path; stopping
    // once the path is shorter than the root keeps the walk out of the real folders above it.
    for (auto path = script; path.string().size() >= root_.path().size();
         path = path.parent_path()) {
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    }
  }
  void TearDown() override { common::Localization::setTables(nullptr); }

  // An install tool that ends as `body` says.
  std::string makeTool(const std::string& body) {
    // Each call rewrites the same install0 file, so a test holds only one tool at a time.
    const std::string path = tools_ / "install0";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // The tool must be executable and not writable by group or others, else execute refuses it
    // before starting it.
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  }

  // makeQueue records each requested label and answers the shared work queue, terminate only
  // counts calls, and the current user is trusted as an owner because the test's files belong to
  // it rather than root. Launching is then run to completion.
  std::shared_ptr<AppDelegate> launch(const std::string& tool,
                                      std::vector<std::string> arguments = {}) {
    auto delegate = AppDelegate::create({
        .mainQueue = main_,
        .makeQueue =
            [this](const std::string& label) {
              queueLabels_.push_back(label);
              return work_;
            },
        .authorization =
            std::make_shared<LegacyAuthorization>(execution_, std::set<uid_t>{::getuid()}),
        .restart = restart_,
        .terminate = [this] { ++terminations_; },
        .arguments = std::move(arguments),
        .install0Path = tool,
    });
    // Posted to the main queue, like every change of the dialog's properties.
    main_->async([delegate] { delegate->applicationWillFinishLaunching(); });
    drive();
    return delegate;
  }

  // Repeats until a full pass over both queues runs nothing, since work on one posts follow-up
  // work to the other: the removal onto work_, its outcome back onto main_.
  void drive() {
    while (main_->drain() + work_->drain() > 0) {
    }
  }

  struct Shown {
    std::string title;
    std::string description;
    bool cancelHidden;
    bool progressHidden;
    std::string confirmTitle;
    Action action;
    bool operator==(const Shown&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
      return out << s.title << " / " << s.description << " cancelHidden=" << s.cancelHidden
                 << " progressHidden=" << s.progressHidden << " [" << s.confirmTitle << " "
                 << static_cast<int>(s.action) << "]";
    }
  };
  static Shown shown(const AppDelegate& d) {
    return {d.dialogTitle(),    d.dialogDescription(), d.cancelHidden(),
            d.progressHidden(), d.confirmBtnTitle(),   d.confirmAction()};
  }

  // The dialog right after launch with the product present: cancel visible, no progress, and
  // confirm starts the removal.
  const Shown kReady{"UninstallTitle", "UninstallDesc",  false, true,
                     "Uninstall",      Action::uninstall};

  platform::testing::TemporaryRoot root_;
  platform::testing::TemporaryDirectory bundle_;
  platform::testing::TemporaryDirectory tools_;
  platform::LogCapture log_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::createDriven("main");
  std::shared_ptr<platform::DispatchQueue> work_ =
      platform::DispatchQueue::createDriven("uninstallqueue");
  std::shared_ptr<platform::RecordingPrivilegedExecution> execution_ =
      std::make_shared<platform::RecordingPrivilegedExecution>();
  std::shared_ptr<platform::RecordingSystemRestart> restart_ =
      std::make_shared<platform::RecordingSystemRestart>();
  std::vector<std::string> queueLabels_;
  int terminations_ = 0;
};

// Either the application or the support folder suffices; with neither, confirm quits without
// running the tool.
TEST_F(AppDelegateTest, StartsReadyWhenEitherProductPathExistsElseNotInstalled) {
  const std::string tool = makeTool("exit 0");
  EXPECT_EQ(shown(*launch(tool)), kReady);

  std::filesystem::remove_all(root_.resolve(AppDelegate::kSupportFolderPath));
  std::filesystem::create_directories(root_.resolve(AppDelegate::kApplicationPath));
  EXPECT_EQ(shown(*launch(tool)), kReady);

  // A plain remove suffices because the application folder was created empty.
  std::filesystem::remove(root_.resolve(AppDelegate::kApplicationPath));
  auto absent = launch(tool);
  EXPECT_EQ(shown(*absent), (Shown{"UninstallationError", "HalcyraNotInstalled", true, true, "Quit",
                                   Action::quit}));
  // The not-installed dialog's action is quit, which calls terminate exactly once.
  absent->confirm();
  EXPECT_EQ(terminations_, 1);
  EXPECT_TRUE(execution_->executions().empty());
}

TEST_F(AppDelegateTest, RemovalShowsProgressThenTheOutcomeOfHowTheToolEnded) {
  struct Case {
    const char* name;
    const char* toolBody;
    Shown outcome;
    std::string logged;  // with TOOL for the tool's path
  };
  // The arguments as the log prints them: joined by commas, the script first and then the default
  // event.
  const std::string args = root_.resolve(AppDelegate::kUninstallScriptPath) + ",--event=13.0.5.2";
  // Exit 255 counts as a completed removal that needs a restart; exit 1 and a signal are errors.
  // Every nonzero case offers a restart.
  const Case cases[] = {
      {"exit 0",
       "exit 0",
       {"UninstallationComplete", "UninstallationCompleteDetail", true, true, "Quit", Action::quit},
       ""},
      {"exit 255 asks for a restart",
       "exit 255",
       {"UninstallationComplete", "RebootIsNecessary", true, true, "Restart now", Action::reboot},
       "Failed to execute TOOL " + args + "[0, 255]"},
      {"exit 1",
       "exit 1",
       {"UninstallationError", std::strerror(1), true, true, "Restart now", Action::reboot},
       "Failed to execute TOOL " + args + "[0, 1]"},
      {"killed by a signal",
       "kill -9 $$",
       {"UninstallationError", Error::posix(250).description, true, true, "Restart now",
        Action::reboot},
       "Failed to execute TOOL: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture spans the whole test, so each case clears it first.
    log_.clear();
    // A fresh executor per case, so the counts of authorizations, executions and waits start from
    // zero; launch reads execution_ when it builds the delegate.
    execution_ = std::make_shared<platform::RecordingPrivilegedExecution>();
    const std::string tool = makeTool(c.toolBody);
    auto delegate = launch(tool);

    // Before any draining, confirm has already switched to the busy state: cancel hidden, progress
    // shown, title Uninstalling.
    delegate->confirm();
    EXPECT_EQ(shown(*delegate), (Shown{"UninstallTitle", "UninstallDesc", true, false,
                                       "Uninstalling", Action::uninstall}));
    drive();

    EXPECT_EQ(shown(*delegate), c.outcome);
    ASSERT_EQ(execution_->executions().size(), 1u);
    EXPECT_EQ(execution_->executions()[0].tool, tool);
    EXPECT_EQ(execution_->executions()[0].arguments,
              (std::vector<std::string>{root_.resolve(AppDelegate::kUninstallScriptPath),
                                        "--event=13.0.5.2"}));
    // Authorization is created and destroyed once per removal, whatever the tool's outcome.
    EXPECT_EQ(execution_->authorizations(), 1);
    EXPECT_EQ(execution_->destroyedAuthorizations(), 1);
    EXPECT_EQ(execution_->waitedPids().size(), 1u);
    std::string logged = c.logged;
    // Only the first TOOL is substituted, which is enough because each expected line names it
    // once.
    if (auto at = logged.find("TOOL"); at != std::string::npos) logged.replace(at, 4, tool);
    EXPECT_EQ(log_.lines(),
              logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged});
  }
  // Each of the four removals asked makeQueue for a queue under the uninstall label, and none of
  // them ended the program.
  EXPECT_EQ(queueLabels_, std::vector<std::string>(4, "uninstallqueue"));
  EXPECT_EQ(terminations_, 0);
}

// After an exit-255 outcome confirm means reboot; a failing restart request is logged and
// terminate is still called once.
TEST_F(AppDelegateTest, RestartIsOnlyRequestedAndAFailedRequestStillEndsTheProgram) {
  auto delegate = launch(makeTool("exit 255"));
  delegate->confirm();
  drive();
  restart_->failWith({2, -1});
  delegate->confirm();
  EXPECT_EQ(restart_->requests(), 1);
  EXPECT_TRUE(log_.contains("Reboot failed: 2, -1]"));
  EXPECT_EQ(terminations_, 1);
}

// Pressing confirm twice before draining yields one execution, and of two well-formed event
// arguments the later one is passed.
TEST_F(AppDelegateTest, PassesTheLaterOfTwoEventArgumentsAndStartsOneRemovalOnly) {
  auto delegate = launch(makeTool("exit 0"), {"--event=1.2.3", "--event=13.0.5.9"});
  delegate->confirm();
  delegate->confirm();
  drive();
  ASSERT_EQ(execution_->executions().size(), 1u);
  EXPECT_EQ(execution_->executions()[0].arguments.at(1), "--event=13.0.5.9");
}

// A cancelled authorization ends the program quietly: no log lines, and the dialog is left in its
// busy state.
TEST_F(AppDelegateTest, CancelledAuthorizationEndsTheProgramWithoutRunningTheTool) {
  execution_->failAuthorization(
      PrivilegedExecution::osStatusError(PrivilegedExecution::kAuthorizationCanceled));
  auto delegate = launch(makeTool("exit 0"));
  delegate->confirm();
  drive();
  EXPECT_EQ(terminations_, 1);
  EXPECT_TRUE(execution_->executions().empty());
  EXPECT_EQ(delegate->confirmBtnTitle(), "Uninstalling");
  EXPECT_TRUE(log_.lines().empty());
}

// Each case breaks one step before or during the wait. All of them end in the error dialog showing
// the failure's description, with exactly one log line.
TEST_F(AppDelegateTest, FailuresBeforeOrWhileWaitingShowTheFailedState) {
  struct Case {
    const char* name;
    std::function<void(platform::RecordingPrivilegedExecution&, const std::string& tool)> arrange;
    std::string description;
    std::string logged;  // with TOOL for the tool's path
    bool toolStarted;
  };
  const std::string args = root_.resolve(AppDelegate::kUninstallScriptPath) + ",--event=13.0.5.2";
  const Case cases[] = {
      {"authorization refused",
       [](auto& execution, const std::string&) {
         execution.failAuthorization(PrivilegedExecution::osStatusError(-60005, "Denied"));
       },
       "Denied", "Failed to create authorization reference [-60005, Denied]", false},
      {"install tool writable by others",
       [](auto&, const std::string& tool) { ::chmod(tool.c_str(), 0757); },
       "TOOL is writable by group or others",
       "Failed to execute TOOL " + args + " [1, TOOL is writable by group or others]", false},
      {"uninstall script writable by others",
       [this](auto&, const std::string&) {
         ::chmod(root_.resolve(AppDelegate::kUninstallScriptPath).c_str(), 0757);
       },
       "SCRIPT is writable by group or others",
       "Failed to execute TOOL " + args + " [1, SCRIPT is writable by group or others]", false},
      {"uninstall script in a folder others may write to",
       [this](auto&, const std::string&) {
         ::chmod(root_.resolve("/Library/Application Support/VyrTulnet").c_str(), 0777);
       },
       "FOLDER is writable by group or others",
       "Failed to execute TOOL " + args + " [1, FOLDER is writable by group or others]", false},
      {"uninstall script missing",
       [this](auto&, const std::string&) {
         // A missing script fails at lstat, so ENOENT becomes the error code in the log line.
         std::filesystem::remove(root_.resolve(AppDelegate::kUninstallScriptPath));
       },
       "SCRIPT: lstat() failed: " + std::string(std::strerror(ENOENT)),
       "Failed to execute TOOL " + args + " [" + std::to_string(ENOENT) +
           ", SCRIPT: lstat() failed: " + std::strerror(ENOENT) + "]",
       false},
      {"tool cannot be started",
       [](auto& execution, const std::string&) {
         // This failure comes from the executor itself, after both ownership checks have passed.
         execution.failExecution(PrivilegedExecution::osStatusError(-60031, "No tool"));
       },
       "No tool", "Failed to execute TOOL " + args + " [-60031, No tool]", false},
      {"waiting fails",
       [](auto& execution, const std::string&) { execution.failWait(Error::posix(ECHILD)); },
       std::strerror(ECHILD), "wait4 failed:" + std::to_string(ECHILD), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    execution_ = std::make_shared<platform::RecordingPrivilegedExecution>();
    const std::string tool = makeTool("exit 0");
    // Restores the script and its folders' modes, since earlier cases chmod or delete them.
    makeScript();
    c.arrange(*execution_, tool);
    auto delegate = launch(tool);
    delegate->confirm();
    drive();

    // Replaces every occurrence of each name, because some lines name the same path twice.
    const auto withTool = [&](std::string text) {
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"TOOL", tool},
            {"SCRIPT", root_.resolve(AppDelegate::kUninstallScriptPath)},
            {"FOLDER", root_.resolve("/Library/Application Support/VyrTulnet")}}) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
          text.replace(at, name.size(), path);
      }
      return text;
    };
    EXPECT_EQ(shown(*delegate), (Shown{"UninstallationError", withTool(c.description), true, true,
                                       "Restart now", Action::reboot}));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{withTool(c.logged)});
    // Only the failed-wait case started the tool, so only it records a waited pid.
    EXPECT_EQ(execution_->waitedPids().empty(), !c.toolStarted);
  }
  EXPECT_EQ(terminations_, 0);
}

// Arguments that begin with the scheme prefix, or that are event arguments, are accepted. Any
// other URL is logged as an invalid scheme and ends the program, even one that contains the prefix
// further on.
TEST_F(AppDelegateTest, UrlOfAnotherSchemeIsLoggedAndEndsTheProgram) {
  struct Case {
    std::string argument;
    bool ends;
  };
  const Case cases[] = {
      {"vyrvpnuninstaller:uninstall", false},
      {"--event=1.2", false},
      {"https://example.org/vyrvpnuninstaller:uninstall", true},
      {"file:///etc/passwd", true},
  };
  const std::string tool = makeTool("exit 0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    log_.clear();
    // launch does not reset the counter, so each case does.
    terminations_ = 0;
    launch(tool, {c.argument});
    EXPECT_EQ(terminations_, c.ends ? 1 : 0);
    EXPECT_EQ(log_.contains("Not valid scheme:" + c.argument), c.ends);
  }
}

}  // namespace
}  // namespace dismantra
