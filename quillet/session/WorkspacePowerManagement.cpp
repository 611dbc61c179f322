/*
 * Registers two observer callbacks that capture this and forward to the sleep and wake handlers.
 * Each handler first compares the current flag, so it logs and sets the observable only when the
 * state actually flips. For example, two will-sleep notes in a row produce one log line and one
 * change.
 */
#include "quillet/session/WorkspacePowerManagement.h"

#include <utility>

namespace quillet {

// The lambdas hold a raw this and no ownership, so they stay valid only while the registrations
// live, and the registrations end with the object.
WorkspacePowerManagement::WorkspacePowerManagement(std::shared_ptr<platform::Logger> logger,
                                                   platform::NotificationCenter& workspaceCenter)
    : logger_(std::move(logger)),
      sleepRegistration_(workspaceCenter.addObserver(
          platform::NotificationCenter::kWorkspaceWillSleepNotification,
          [this](const platform::Notification& note) { receiveSleepNote(note); })),
      wakeRegistration_(workspaceCenter.addObserver(
          platform::NotificationCenter::kWorkspaceDidWakeNotification,
          [this](const platform::Notification& note) { receiveWakeNote(note); })) {}

void WorkspacePowerManagement::receiveSleepNote(const platform::Notification&) {
  if (sleeping_.value()) return;
  logger_->info("Received sleep note");
  sleeping_.setValue(true);
}

void WorkspacePowerManagement::receiveWakeNote(const platform::Notification&) {
  if (!sleeping_.value()) return;
  logger_->info("Received wake up note");
  sleeping_.setValue(false);
}

}  // namespace quillet
