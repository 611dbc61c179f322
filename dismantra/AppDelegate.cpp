/*
 * Runs the uninstaller's single dialog: on launch it shows an uninstall prompt or a not-installed
 * summary, and confirm() runs the action the dialog holds, uninstall, quit or reboot. The dialog's
 * texts and flags live in one Dialog guarded by mutex_; update() changes it and then calls the
 * listener set with setOnChange(), and the getters read it under the same lock. The removal runs
 * on its own queue through the authorization dependency and its outcome comes back on the main
 * queue; queued work holds only a weak pointer, so it does nothing once the delegate is gone.
 */
#include "dismantra/AppDelegate.h"

#include <syslog.h>
#include <unistd.h>

#include <optional>

#include "common/localization/Localization.h"
#include "dismantra/EventArgument.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/SysLog.h"
#include "platform/workspace/UrlSchemePolicy.h"

namespace dismantra {
namespace {

// Exit code of the install tool that asks for a restart to finish the removal.
constexpr long kRebootNeededExitCode = 255;

bool exists(const char* productPath) {
  // True when the resolved path exists at all; access() with F_OK checks no permissions.
  return ::access(platform::paths::resolve(productPath).c_str(), F_OK) == 0;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(Dependencies dependencies) {
  // Owned by a shared_ptr from the start, which weak_from_this() in the queued work needs.
  return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
}

AppDelegate::AppDelegate(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::string AppDelegate::L(const std::string& key) {
  return common::Localization::L(key,
                                 std::optional<std::string>(common::Localization::kDefaultTable));
}

void AppDelegate::update(const std::function<void(Dialog&)>& change) {
  {
    std::lock_guard lock(mutex_);
    change(dialog_);
  }
  // The listener runs after the lock is released, so it may call the getters, which take the same
  // non-recursive mutex.
  if (onChange_) onChange_();
}

void AppDelegate::setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

void AppDelegate::applicationWillFinishLaunching() {
  installURLSchemeHandler();
  if (installed()) {
    update([](Dialog& dialog) {
      dialog.cancelHidden = false;
      dialog.progressHidden = true;
      dialog.title = L("UninstallTitle");
      dialog.description = L("UninstallDesc");
      dialog.confirmTitle = L("Uninstall");
      dialog.confirmAction = ConfirmAction::uninstall;
    });
  } else {
    summaryWithTitle(L("UninstallationError"), L("HalcyraNotInstalled"));
  }
}

void AppDelegate::installURLSchemeHandler() {
  for (const auto& argument : dependencies_.arguments) {
    // Only arguments that are not options and from which UrlSchemePolicy reads a scheme count as
    // URLs; each is handled later on the main queue.
    if (argument.starts_with('-') || !platform::UrlSchemePolicy::schemeOf(argument)) continue;
    dependencies_.mainQueue->async([weak = weak_from_this(), argument] {
      if (auto self = weak.lock()) self->handleGetURLEvent(argument);
    });
  }
}

void AppDelegate::handleGetURLEvent(const std::string& url) {
  // A URL with the expected prefix is accepted and nothing is done; anything else is logged and
  // the application terminates.
  if (url.starts_with(kUrlSchemePrefix)) return;
  platform::syslogf(LOG_ERR, "Not valid scheme:%s", url.c_str());
  dependencies_.terminate();
}

bool AppDelegate::installed() const {
  return exists(kApplicationPath) || exists(kSupportFolderPath);
}

void AppDelegate::summaryWithTitle(const std::string& title, const std::string& description) {
  update([&](Dialog& dialog) {
    dialog.cancelHidden = true;
    dialog.progressHidden = true;
    dialog.title = title;
    dialog.description = description;
    dialog.confirmTitle = L("Quit");
    dialog.confirmAction = ConfirmAction::quit;
  });
}

void AppDelegate::uninstall() {
  // One removal per run: the button keeps this action while the removal runs.
  if (uninstallQueue_) return;
  update([](Dialog& dialog) {
    dialog.cancelHidden = true;
    dialog.progressHidden = false;
    dialog.confirmTitle = L("Uninstalling");
  });
  // Set before the work is queued, so the check above refuses a second call even while the removal
  // runs.
  uninstallQueue_ = dependencies_.makeQueue(kUninstallQueueLabel);
  uninstallQueue_->async([weak = weak_from_this(), mainQueue = dependencies_.mainQueue] {
    if (auto self = weak.lock()) self->removeProduct(mainQueue);
  });
}

void AppDelegate::removeProduct(const std::shared_ptr<platform::DispatchQueue>& mainQueue) {
  auto& authorization = *dependencies_.authorization;
  platform::OptionalError outcome = authorization.createAuthorizationReference();
  // The user cancelling the authorization prompt ends the application without a summary.
  if (outcome && outcome->domain == platform::PrivilegedExecution::kOsStatusDomain &&
      outcome->code == platform::PrivilegedExecution::kAuthorizationCanceled) {
    mainQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->dependencies_.terminate();
    });
    return;
  }
  if (outcome) {
    platform::syslogf(LOG_ERR, "Failed to create authorization reference [%ld, %s]", outcome->code,
                      outcome->description.c_str());
  } else {
    const std::string script = platform::paths::resolve(kUninstallScriptPath);
    outcome =
        authorization.execute(dependencies_.install0Path,
                              {script, EventArgument::choose(dependencies_.arguments)}, {script});
    authorization.destroyAuthorizationReference();
  }
  // The outcome, an error or none, is shown on the main queue, where the dialog is changed.
  mainQueue->async([weak = weak_from_this(), outcome] {
    if (auto self = weak.lock()) self->showOutcome(outcome);
  });
}

void AppDelegate::showOutcome(const platform::OptionalError& error) {
  if (!error) {
    summaryWithTitle(L("UninstallationComplete"), L("UninstallationCompleteDetail"));
    return;
  }
  const bool rebootNeeded = error->isPosix(kRebootNeededExitCode);
  // Either way the dialog ends with a Reboot button; only the title and text tell a needed restart
  // from a failure.
  update([&](Dialog& dialog) {
    dialog.title = rebootNeeded ? L("UninstallationComplete") : L("UninstallationError");
    dialog.description = rebootNeeded ? L("RebootIsNecessary") : error->description;
    dialog.cancelHidden = true;
    dialog.progressHidden = true;
    dialog.confirmTitle = L("Reboot");
    dialog.confirmAction = ConfirmAction::reboot;
  });
}

void AppDelegate::quit() { dependencies_.terminate(); }

bool AppDelegate::windowShouldClose() {
  dependencies_.terminate();
  return true;
}

void AppDelegate::reboot() {
  // A failed restart request is logged with its step and code, and the application terminates
  // either way.
  if (auto failure = dependencies_.restart->requestRestart()) {
    platform::syslogf(LOG_ERR, "Reboot failed: %d, %ld]", failure->step, failure->code);
  }
  dependencies_.terminate();
}

void AppDelegate::confirm() {
  // The action is read once under the lock; none does nothing.
  switch (confirmAction()) {
    case ConfirmAction::uninstall:
      uninstall();
      break;
    case ConfirmAction::quit:
      quit();
      break;
    case ConfirmAction::reboot:
      reboot();
      break;
    case ConfirmAction::none:
      break;
  }
}

bool AppDelegate::cancelHidden() const {
  std::lock_guard lock(mutex_);
  return dialog_.cancelHidden;
}

bool AppDelegate::progressHidden() const {
  std::lock_guard lock(mutex_);
  return dialog_.progressHidden;
}

std::string AppDelegate::dialogTitle() const {
  std::lock_guard lock(mutex_);
  return dialog_.title;
}

std::string AppDelegate::dialogDescription() const {
  std::lock_guard lock(mutex_);
  return dialog_.description;
}

std::string AppDelegate::confirmBtnTitle() const {
  std::lock_guard lock(mutex_);
  return dialog_.confirmTitle;
}

AppDelegate::ConfirmAction AppDelegate::confirmAction() const {
  std::lock_guard lock(mutex_);
  return dialog_.confirmAction;
}

}  // namespace dismantra
