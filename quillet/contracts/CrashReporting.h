#pragma once

namespace quillet {

// Whether crash reports are sent: off when the user or the remote configuration says so.
// Both flags are kept in the suite settings.
class CrashReporting {
 public:
  virtual ~CrashReporting() = default;

  virtual bool disabledByUser() const = 0;
  virtual void setDisabledByUser(bool disabled) = 0;
  virtual bool disabledByRemoteConfiguration() const = 0;
  virtual void setDisabledByRemoteConfiguration(bool disabled) = 0;
};

}  // namespace quillet
