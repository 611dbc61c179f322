#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/frameworks/CrashReports/CrashManagerDelegate.h"

namespace platform::frameworks::crashreports {

// The crash-reporting service's manager. Once started it keeps a report when the
// process ends through platform::fatal, unless its crash manager is disabled then:
// the reason, the application identifier and the delegate's application log, in a new
// file of its reports folder (folder 0700, files 0600). Reports stay on the machine;
// nothing is sent anywhere. Safe to use from any thread.
class CrashReportManager : public std::enable_shared_from_this<CrashReportManager> {
 public:
  // Below the user's home.
  static constexpr const char* kDefaultReportsFolder = "~/Library/Logs/CrashReports";

  // The process's manager, made on first use.
  static std::shared_ptr<CrashReportManager> shared();
  // A manager of its own, for tests and for the shared one.
  static std::shared_ptr<CrashReportManager> create(std::string reportsFolder);

  void configureWithIdentifier(const std::string& identifier);
  void setFeedbackEnabled(bool enabled);
  void setMetricsEnabled(bool enabled);
  void setDelegate(std::weak_ptr<CrashManagerDelegate> delegate);
  // Starts collecting; later calls change nothing.
  void startManager();

  // The crash manager's switches.
  void setCrashManagerDisabled(bool disabled);
  void setAutomaticSubmission(bool automatic);
  void setAskUserDetails(bool ask);

  // What the manager was told, for its users' tests.
  bool started() const;
  std::optional<std::string> identifier() const;
  bool crashManagerDisabled() const;
  bool automaticSubmission() const;
  bool askUserDetails() const;
  bool feedbackEnabled() const;
  bool metricsEnabled() const;

  // Keeps the report of a process ending for `reason`, when started and not disabled.
  // Returns the report's path.
  std::optional<std::string> writeReport(const std::string& reason) const;

 private:
  explicit CrashReportManager(std::string reportsFolder);

  const std::string reportsFolder_;
  mutable std::mutex mutex_;
  std::optional<std::string> identifier_;
  std::weak_ptr<CrashManagerDelegate> delegate_;
  bool started_ = false;
  bool crashManagerDisabled_ = false;
  bool automaticSubmission_ = false;
  bool askUserDetails_ = true;
  bool feedbackEnabled_ = true;
  bool metricsEnabled_ = true;
};

}  // namespace platform::frameworks::crashreports
