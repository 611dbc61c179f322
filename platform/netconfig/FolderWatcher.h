#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Errno.h"
#include "platform/runtime/OwnedThread.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"

namespace platform::netconfig {

// Tells when files appear in, change in or leave a few folders, whichever process
// changed them. The handler runs on the watcher's own thread, so it should only hand
// the news on (to a queue).
class FolderWatcher {
 public:
  // `folder` is one of the watched folders, `name` the file's name inside it; an empty
  // name means news were lost and any file of the folder may have changed.
  using Handler = std::function<void(const std::string& folder, const std::string& name)>;

  // Makes the folders (mode 0755) when missing and starts watching them.
  static Result<std::unique_ptr<FolderWatcher>> create(std::vector<std::string> folders,
                                                       Handler handler);
  // Stops the thread; no handler call starts after it returns. From the handler (which
  // dropped the watcher) it does not wait: the thread ends after that call.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

 private:
  FolderWatcher(UniqueFd notifications, WakeupPipe stop,
                std::vector<std::pair<int, std::string>> watches, Handler handler);
  void run(const OwnedThread::Owner& owner, const Handler& handler);

  const UniqueFd notifications_;
  // Woken only to stop the thread.
  const WakeupPipe stop_;
  // Watch descriptor to folder.
  const std::vector<std::pair<int, std::string>> watches_;
  OwnedThread thread_;
};

}  // namespace platform::netconfig
