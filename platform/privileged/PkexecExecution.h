#pragma once

#include <string>

#include "platform/privileged/PrivilegedExecution.h"

namespace platform {

// Administrator rights on Linux: a program running as root runs the tool itself;
// anyone else runs it through pkexec, which asks the user for an administrator's
// credentials when it starts the tool (so authorization here only checks that
// pkexec is there). The pid answered is the tool's, since pkexec becomes it.
class PkexecExecution : public PrivilegedExecution {
 public:
  static constexpr const char* kPkexecPath = "/usr/bin/pkexec";

  explicit PkexecExecution(std::string pkexecPath = kPkexecPath);

  OptionalError createAuthorization() override;
  void destroyAuthorization() override {}
  Result<pid_t> execute(const std::string& tool,
                        const std::vector<std::string>& arguments) override;
  Result<int> waitForExit(pid_t pid) override;

 private:
  bool runsAsRoot() const;

  const std::string pkexecPath_;
};

}  // namespace platform
