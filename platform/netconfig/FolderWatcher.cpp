#include "FolderWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/Directories.h"

namespace platform::netconfig {
namespace {

constexpr mode_t kFolderMode = 0755;
// Writers replace files by renaming a finished temporary file over them; plain writes,
// creations and removals count too.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;

}  // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::create(std::vector<std::string> folders,
                                                     Handler handler, OptionalError& error) {
  error.reset();
  UniqueFd notifications(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notifications) {
    error = Error::posix(errno);
    return nullptr;
  }
  std::vector<std::pair<int, std::string>> watches;
  for (std::string& folder : folders) {
    if ((error = createDirectories(folder, kFolderMode))) return nullptr;
    const int watch = ::inotify_add_watch(notifications.get(), folder.c_str(), kEvents);
    if (watch < 0) {
      error = Error::posix(errno);
      return nullptr;
    }
    watches.emplace_back(watch, std::move(folder));
  }
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = Error::posix(errno);
    return nullptr;
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(notifications),
                                                          UniqueFd(stop[0]), UniqueFd(stop[1]),
                                                          std::move(watches), std::move(handler)));
}

FolderWatcher::FolderWatcher(UniqueFd notifications, UniqueFd stopRead, UniqueFd stopWrite,
                             std::vector<std::pair<int, std::string>> watches, Handler handler)
    : notifications_(std::move(notifications)),
      stopRead_(std::move(stopRead)),
      stopWrite_(std::move(stopWrite)),
      watches_(std::move(watches)),
      handler_(std::move(handler)),
      thread_([this] { run(); }) {}

FolderWatcher::~FolderWatcher() {
  const char byte = 's';
  [[maybe_unused]] const ssize_t ignored = ::write(stopWrite_.get(), &byte, 1);
  thread_.join();
}

void FolderWatcher::run() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd entries[2] = {{notifications_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    const ssize_t length = ::read(notifications_.get(), buffer, sizeof buffer);
    if (length <= 0) continue;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything in any folder may have changed.
        for (const auto& entry : watches_) handler_(entry.second, "");
        continue;
      }
      if (event->len == 0) continue;
      const auto watch = std::find_if(watches_.begin(), watches_.end(),
                                      [&](const auto& entry) { return entry.first == event->wd; });
      if (watch != watches_.end()) handler_(watch->second, std::string(event->name));
    }
  }
}

}  // namespace platform::netconfig
