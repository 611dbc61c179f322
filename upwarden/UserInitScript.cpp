#include "upwarden/UserInitScript.h"

#include "platform/runtime/SysLog.h"

namespace upwarden {
namespace {

// What is logged for a script that could not be started at all.
constexpr int kNotStarted = -1;

}  // namespace

UserInitScript::UserInitScript(std::string path) : path_(std::move(path)) {}

void UserInitScript::launch(const std::vector<std::string>& arguments) const {
  // The script may take as long as it needs: later peers wait in the backlog meanwhile.
  const auto result =
      runner_.run(path_, arguments, std::nullopt, platform::ProcessRunner::Output::kDiscard);
  if (result.succeeded()) return;
  platform::syslogf(LOG_ERR, "launch_script: system() failed. [%d]",
                    result.error ? kNotStarted : result.exitStatus);
}

}  // namespace upwarden
