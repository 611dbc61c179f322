#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dismantra/LegacyAuthorization.h"
#include "platform/restart/SystemRestart.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"

namespace dismantra {

// The uninstaller's dialog model and its actions: the window shows these properties
// and its confirmation button runs confirmAction(). Everything that changes the
// properties, and the termination of the program, runs on the main queue; the
// properties may be read from any thread.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kApplicationPath = "/Applications/VYR! Tulnet.app";
  static constexpr const char* kSupportFolderPath = "/Library/Application Support/VyrTulnet";
  static constexpr const char* kUninstallScriptPath =
      "/Library/Application Support/VyrTulnet/hub/uninstall.sh";
  static constexpr const char* kUrlSchemePrefix = "vyrvpnuninstaller:";
  static constexpr const char* kUninstallQueueLabel = "uninstallqueue";

  enum class ConfirmAction { none, uninstall, quit, reboot };

  struct Dependencies {
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // Makes the serial queue of one removal.
    std::function<std::shared_ptr<platform::DispatchQueue>(const std::string& label)> makeQueue;
    std::shared_ptr<LegacyAuthorization> authorization;
    std::shared_ptr<platform::SystemRestart> restart;
    // Ends the program; called on the main queue.
    std::function<void()> terminate;
    // The program's command-line arguments.
    std::vector<std::string> arguments;
    std::string install0Path;
  };

  static std::shared_ptr<AppDelegate> create(Dependencies dependencies);

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Main queue.
  void applicationWillFinishLaunching();
  // URLs reach the program as command-line arguments (how the desktop opens a URL with
  // its handler); each one is delivered to handleGetURLEvent on the main queue.
  void installURLSchemeHandler();
  void handleGetURLEvent(const std::string& url);
  bool installed() const;
  void summaryWithTitle(const std::string& title, const std::string& description);
  void uninstall();
  void quit();
  bool windowShouldClose();
  void reboot();
  // The confirmation button: runs its current action.
  void confirm();
  // Called on the main queue after each change of the properties (for the window).
  void setOnChange(std::function<void()> onChange);

  // Any thread.
  bool cancelHidden() const;
  bool progressHidden() const;
  std::string dialogTitle() const;
  std::string dialogDescription() const;
  std::string confirmBtnTitle() const;
  ConfirmAction confirmAction() const;

 private:
  struct Dialog {
    bool cancelHidden = false;
    bool progressHidden = true;
    std::string title;
    std::string description;
    std::string confirmTitle;
    ConfirmAction confirmAction = ConfirmAction::none;
  };

  explicit AppDelegate(Dependencies dependencies);

  static std::string L(const std::string& key);
  void update(const std::function<void(Dialog&)>& change);
  // On the removal's queue.
  void removeProduct(const std::shared_ptr<platform::DispatchQueue>& mainQueue);
  // Main queue.
  void showOutcome(const platform::OptionalError& error);

  const Dependencies dependencies_;

  mutable std::mutex mutex_;
  Dialog dialog_;  // guarded by mutex_

  // Main queue only.
  std::function<void()> onChange_;
  std::shared_ptr<platform::DispatchQueue> uninstallQueue_;
};

}  // namespace dismantra
