#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Errno.h"
#include "runtime/Error.h"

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
  static std::unique_ptr<FolderWatcher> create(std::vector<std::string> folders, Handler handler,
                                               OptionalError& error);
  // Stops the thread; no handler call starts after it returns. Must not be called
  // from the handler.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

 private:
  FolderWatcher(UniqueFd notifications, UniqueFd stopRead, UniqueFd stopWrite,
                std::vector<std::pair<int, std::string>> watches, Handler handler);
  void run();

  const UniqueFd notifications_;
  const UniqueFd stopRead_;
  const UniqueFd stopWrite_;
  // Watch descriptor to folder.
  const std::vector<std::pair<int, std::string>> watches_;
  const Handler handler_;
  std::thread thread_;
};

}  // namespace platform::netconfig
