#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/privileged/PrivilegedExecution.h"
#include "platform/runtime/Error.h"

namespace dismantra {

// Authorization and privileged execution of the install tool, and the mapping of how
// the tool ended to an outcome.
class LegacyAuthorization {
 public:
  // Code of the POSIX error for a tool ended by a signal.
  static constexpr long kKilledBySignalCode = 250;

  // `trustedOwners`: owners besides root that the tool and its folders may have (none
  // in the product).
  LegacyAuthorization(std::shared_ptr<platform::PrivilegedExecution> execution,
                      std::set<uid_t> trustedOwners = {});

  // "install0" in the folder of the running program's executable.
  static std::string install0Path();

  platform::OptionalError createAuthorizationReference();
  void destroyAuthorizationReference();
  // Runs `tool` with `arguments` with administrator rights, waits for it and answers
  // nothing when it exited with 0, else the error for how it ended. `scripts` are the
  // files among the arguments that the tool runs with the same rights: like the tool,
  // each must be one that only an administrator could have put there, else nothing
  // runs.
  platform::OptionalError execute(const std::string& tool,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& scripts = {});

 private:
  const std::shared_ptr<platform::PrivilegedExecution> execution_;
  const std::set<uid_t> trustedOwners_;
};

}  // namespace dismantra
