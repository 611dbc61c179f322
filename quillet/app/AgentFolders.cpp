/*
 * Prepares the agent's folders before start: makes the run folder with its parents, limits the
 * product, config and run folders to their owner, then writes the pid atomically, ignoring every
 * result.
 */
#include "quillet/app/AgentFolders.h"

#include <sys/stat.h>

#include <string>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"

namespace quillet::app {

void AgentFolders::prepare(pid_t pid) {
  (void)platform::createDirectories(platform::paths::resolve(kRunFolder), 0777);
  for (const char* folder : {kProductFolder, kConfigFolder, kRunFolder}) {
    (void)::chmod(platform::paths::resolve(folder).c_str(), 0700);
  }
  (void)platform::writeFileAtomically(platform::paths::resolve(kPidFile),
                                      std::to_string(static_cast<unsigned long>(pid)), 0644);
}

}  // namespace quillet::app
