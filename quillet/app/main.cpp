#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/MenuBarScreen.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBar.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/ProcessExecutable.h"
#include "platform/workspace/Application.h"
#include "platform/workspace/SystemWorkspace.h"
#include "quillet/app/AgentFolders.h"
#include "quillet/app/AgentServiceContainer.h"
#include "quillet/app/HelperAppDelegate.h"
#include "quillet/app/ScreenedStatusBarController.h"
#include "quillet/messaging/PyrelLocalProxy.h"
#include "quillet/ui/StatusBarController.h"
#include "quillet/ui/StatusMenu.h"

namespace {

// A headless agent's menu bar is its terminal: each new picture is written there.
void showMenuBar(const std::string& picture) {
  const std::string text = "Menu bar:\n" + picture;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  quillet::app::AgentFolders::prepare(::getpid());

  const auto& mainQueue = platform::DispatchQueue::main();
  const auto application = platform::Application::create(mainQueue);
  const auto bundle = platform::Bundle::main();

  // The main interface: the status bar, its controller, and the delegate.
  const auto statusBar = std::make_shared<platform::appkit::StatusBar>();
  const auto screen = platform::appkit::MenuBarScreen::create(statusBar, mainQueue, showMenuBar);
  const auto menu = quillet::ui::StatusMenu::build();
  const auto statusBarController = std::make_shared<quillet::app::ScreenedStatusBarController>(
      quillet::ui::StatusBarController::create(menu, {statusBar, bundle, mainQueue}), screen);

  platform::SystemWorkspace::Configuration workspace;
  if (const auto scheme = bundle->infoString("MainAppScheme")) {
    workspace.productUrlSchemes.push_back(*scheme);
  }

  quillet::app::HelperAppDelegate::Dependencies dependencies;
  dependencies.arguments.assign(argv, argv + argc);
  // A command-line mode's terminal shows its one line: the log goes only to its file.
  const bool echoLog =
      !quillet::app::HelperAppDelegate::asksCommandLineMode(dependencies.arguments);
  dependencies.makeContainer = [echoLog] {
    return quillet::AgentServiceContainer::shared(echoLog);
  };
  dependencies.application = application;
  dependencies.workspace = std::make_shared<platform::SystemWorkspace>(std::move(workspace));
  dependencies.mainQueue = mainQueue;
  dependencies.bundle = bundle;
  dependencies.urlProxy = quillet::messaging::PyrelLocalProxy::sharedInstance();
  dependencies.statusBarController = statusBarController;
  dependencies.executablePath = platform::executableOfProcess(::getpid());
  dependencies.runsAsRoot = ::geteuid() == 0;
  const auto delegate = quillet::app::HelperAppDelegate::create(std::move(dependencies));
  // The interface connects the account entry to the delegate itself.
  menu.account->setTarget(delegate);

  application->setDelegate(delegate);
  const int status = application->run();
  // Services still run on their own threads once the application terminated: the
  // process ends here, without static destructors running under them.
  platform::exitImmediately(status);
}
