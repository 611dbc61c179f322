/*
 * Watches a set of folders with one inotify descriptor, on a thread of its own. The handler gets
 * the folder and file name of each event. On overflow it gets an empty name for every folder.
 * create makes the folders before adding a watch to each and keeps the pairs of watch descriptor
 * and folder. The thread waits on the descriptor and a stop pipe; the destructor wakes the pipe
 * and joins.
 */
#include "platform/netconfig/FolderWatcher.h"

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/Directories.h"
#include "platform/runtime/FdIo.h"

namespace platform::netconfig {
namespace {

constexpr mode_t kFolderMode = 0755;
// Writers replace files by renaming a finished temporary file over them; plain writes,
// creations and removals count too.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;

}  // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(std::vector<std::string> folders,
                                                             Handler handler) {
  // Non-blocking, so a read after poll never stalls the thread.
  UniqueFd notifications(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notifications) return Error::posix(errno);
  std::vector<std::pair<int, std::string>> watches;
  for (std::string& folder : folders) {
    // Made first because a watch cannot be added to a missing path.
    if (auto error = createDirectories(folder, kFolderMode)) return *std::move(error);
    const int watch = ::inotify_add_watch(notifications.get(), folder.c_str(), kEvents);
    if (watch < 0) return Error::posix(errno);
    watches.emplace_back(watch, std::move(folder));
  }
  auto stop = WakeupPipe::create();
  if (!stop) return stop.error();
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(notifications), stop.take(),
                                                          std::move(watches), std::move(handler)));
}

FolderWatcher::FolderWatcher(UniqueFd notifications, WakeupPipe stop,
                             std::vector<std::pair<int, std::string>> watches, Handler handler)
    : notifications_(std::move(notifications)),
      stop_(std::move(stop)),
      watches_(std::move(watches)),
      // The thread owns the handler, which may outlive the watcher by the call that
      // dropped it.
      thread_([this, handler = std::move(handler)](const OwnedThread::Owner& owner) {
        run(owner, handler);
      }) {}

FolderWatcher::~FolderWatcher() {
  stop_.wake();
  thread_.join();
}

void FolderWatcher::run(const OwnedThread::Owner& owner, const Handler& handler) {
  // Aligned so that the event headers can be read in place.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd entries[2] = {{notifications_.get(), POLLIN, 0}, {stop_.readFd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    const auto read = readSome(notifications_.get(), buffer, sizeof buffer);
    // A failed or empty read just returns to poll.
    if (!read || read.value() == 0) continue;
    const auto length = static_cast<ssize_t>(read.value());
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Each event is its header plus len bytes of padded name. With the usual 16-byte header and
      // len 16, the next event starts 32 bytes on.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflow event names no folder, so every folder is reported.
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything in any folder may have changed.
        for (const auto& entry : watches_) {
          handler(entry.second, "");
          if (owner.gone()) return;
        }
        continue;
      }
      // An event with no name concerns the watched folder itself.
      if (event->len == 0) continue;
      const auto watch = std::find_if(watches_.begin(), watches_.end(),
                                      [&](const auto& entry) { return entry.first == event->wd; });
      // Events for an unknown watch descriptor are skipped.
      if (watch == watches_.end()) continue;
      handler(watch->second, std::string(event->name));
      // The handler may have dropped the watcher; if so, the rest of the buffer is left unread.
      if (owner.gone()) return;
    }
  }
}

}  // namespace platform::netconfig
