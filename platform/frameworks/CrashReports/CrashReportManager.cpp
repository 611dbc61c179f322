/*
 * Keeps the crash-reporting settings behind one mutex and, once started, writes a local report
 * when the process ends through a fatal error. startManager installs a fatal observer that calls
 * writeReport. writeReport consults only the started and disabled flags, the identifier and the
 * delegate, so the other switches are stored just to be read back. Settings may change before or
 * after starting; a report uses their values at the moment of the crash.
 */
#include "platform/frameworks/CrashReports/CrashReportManager.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Paths.h"

namespace platform::frameworks::crashreports {
namespace {

// Reports may hold application logs, so the folder and its files are open to the owning user only.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

std::shared_ptr<CrashReportManager> CrashReportManager::shared() {
  // Made once on the first call, even when first calls race, with the home-relative folder
  // resolved at that moment.
  static const std::shared_ptr<CrashReportManager> manager =
      create(paths::resolve(kDefaultReportsFolder));
  return manager;
}

std::shared_ptr<CrashReportManager> CrashReportManager::create(std::string reportsFolder) {
  // Plain new rather than make_shared, since the constructor is private.
  return std::shared_ptr<CrashReportManager>(new CrashReportManager(std::move(reportsFolder)));
}

CrashReportManager::CrashReportManager(std::string reportsFolder)
    : reportsFolder_(std::move(reportsFolder)) {}

void CrashReportManager::configureWithIdentifier(const std::string& identifier) {
  const std::lock_guard lock(mutex_);
  identifier_ = identifier;
}

void CrashReportManager::setFeedbackEnabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  feedbackEnabled_ = enabled;
}

void CrashReportManager::setMetricsEnabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  metricsEnabled_ = enabled;
}

void CrashReportManager::setDelegate(std::weak_ptr<CrashManagerDelegate> delegate) {
  const std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void CrashReportManager::startManager() {
  {
    const std::lock_guard lock(mutex_);
    // A second start returns here, so this manager installs its fatal observer once.
    if (started_) return;
    started_ = true;
  }
  // Holds the manager weakly: a manager that is gone keeps no report.
  setFatalObserver([weak = weak_from_this()](const std::string& reason) {
    if (const auto manager = weak.lock()) manager->writeReport(reason);
  });
}

void CrashReportManager::setCrashManagerDisabled(bool disabled) {
  const std::lock_guard lock(mutex_);
  crashManagerDisabled_ = disabled;
}

void CrashReportManager::setAutomaticSubmission(bool automatic) {
  const std::lock_guard lock(mutex_);
  automaticSubmission_ = automatic;
}

void CrashReportManager::setAskUserDetails(bool ask) {
  const std::lock_guard lock(mutex_);
  askUserDetails_ = ask;
}

bool CrashReportManager::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}
std::optional<std::string> CrashReportManager::identifier() const {
  const std::lock_guard lock(mutex_);
  return identifier_;
}
bool CrashReportManager::crashManagerDisabled() const {
  const std::lock_guard lock(mutex_);
  return crashManagerDisabled_;
}
bool CrashReportManager::automaticSubmission() const {
  const std::lock_guard lock(mutex_);
  return automaticSubmission_;
}
bool CrashReportManager::askUserDetails() const {
  const std::lock_guard lock(mutex_);
  return askUserDetails_;
}
bool CrashReportManager::feedbackEnabled() const {
  const std::lock_guard lock(mutex_);
  return feedbackEnabled_;
}
bool CrashReportManager::metricsEnabled() const {
  const std::lock_guard lock(mutex_);
  return metricsEnabled_;
}

std::optional<std::string> CrashReportManager::writeReport(const std::string& reason) const {
  std::shared_ptr<CrashManagerDelegate> delegate;
  std::string identifier;
  {
    const std::lock_guard lock(mutex_);
    // Nothing is written for a manager not yet started or disabled at the moment of the crash, and
    // the caller gets no path.
    if (!started_ || crashManagerDisabled_) return std::nullopt;
    delegate = delegate_.lock();
    // A manager never given an identifier writes an empty one after "Application: ".
    identifier = identifier_.value_or("");
  }
  // The delegate runs without the lock: it may read this manager.
  const std::string applicationLog = delegate ? delegate->applicationLogForCrashManager() : "";
  // The file name joins whole wall-clock seconds and the process id, e.g. crash-<seconds>-4321.log
  // for process 4321.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           Clock::system()->wallNow().time_since_epoch())
                           .count();
  const std::string path = reportsFolder_ + "/crash-" + std::to_string(seconds) + "-" +
                           std::to_string(::getpid()) + ".log";
  const std::string report =
      "Application: " + identifier + "\nReason: " + reason + "\n\n" + applicationLog;
  // Both helpers return a truthy value on failure; either failing yields no path, and the folder
  // is created first so the atomic write has somewhere to go.
  if (createDirectories(reportsFolder_, kFolderMode) ||
      writeFileAtomically(path, report, kFileMode)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace platform::frameworks::crashreports
