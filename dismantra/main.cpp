// The uninstaller's window as a text dialog on the terminal: the dialog is printed after
// every change; Enter presses the confirmation button, "q" (or the end of input) closes
// the window.
#include <syslog.h>

#include <iostream>
#include <string>
#include <thread>

#include "dismantra/AppDelegate.h"
#include "platform/privileged/PkexecExecution.h"
#include "platform/restart/RecordingSystemRestart.h"
#include "platform/workspace/Application.h"

namespace {

constexpr const char* kLogIdentity = "com.trunex.osx.tulnet.Dismantra";

void printDialog(const dismantra::AppDelegate& delegate) {
  std::cout << "\n== " << delegate.dialogTitle() << " ==\n" << delegate.dialogDescription() << "\n";
  if (!delegate.progressHidden()) std::cout << "(working...)\n";
  std::cout << "[Enter] " << delegate.confirmBtnTitle();
  if (!delegate.cancelHidden()) std::cout << "   [q] Cancel";
  std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  ::openlog(kLogIdentity, 0, LOG_USER);
  auto mainQueue = platform::DispatchQueue::main();
  auto application = platform::Application::create(mainQueue);

  auto delegate = dismantra::AppDelegate::create({
      .mainQueue = mainQueue,
      .makeQueue = [](const std::string& label) { return platform::DispatchQueue::create(label); },
      .authorization = std::make_shared<dismantra::LegacyAuthorization>(
          std::make_shared<platform::PkexecExecution>()),
      // Nothing in this product restarts the machine: the request is only recorded.
      .restart = std::make_shared<platform::RecordingSystemRestart>(),
      .terminate =
          [weak = std::weak_ptr(application)] {
            if (auto app = weak.lock()) app->terminate();
          },
      .arguments = std::vector<std::string>(argv + 1, argv + argc),
      .install0Path = dismantra::LegacyAuthorization::install0Path(),
  });
  delegate->setOnChange([&delegate = *delegate] { printDialog(delegate); });
  mainQueue->async([delegate] { delegate->applicationWillFinishLaunching(); });

  // The reader blocks on the terminal; it is left behind when the application ends.
  std::thread([mainQueue, weak = std::weak_ptr(delegate)] {
    std::string line;
    while (std::getline(std::cin, line) && line != "q") {
      mainQueue->async([weak] {
        if (auto model = weak.lock()) model->confirm();
      });
    }
    mainQueue->async([weak] {
      if (auto model = weak.lock()) model->windowShouldClose();
    });
  }).detach();

  return application->run();
}
