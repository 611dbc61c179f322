#include "platform/workspace/LogindSleepWatcher.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// Only logind can own this name on the system bus, so no other program can announce
// sleep or wake through it.
constexpr const char* kPrepareForSleepMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

int onPrepareForSleep(sd_bus_message* message, void* userData, sd_bus_error*) {
  const auto* destination = static_cast<const LogindSleepWatcher::Destination*>(userData);
  int goingToSleep = 0;
  // A signal without its Boolean is not logind's: ignored.
  if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
  LogindSleepWatcher::announce(destination->center, *destination->queue, goingToSleep != 0);
  return 0;
}

}  // namespace

void LogindSleepWatcher::BusDeleter::operator()(sd_bus* bus) const {
  sd_bus_flush_close_unref(bus);
}

std::unique_ptr<LogindSleepWatcher> LogindSleepWatcher::start(
    NotificationCenter& center, std::shared_ptr<DispatchQueue> queue) {
  sd_bus* rawBus = nullptr;
  if (sd_bus_open_system(&rawBus) < 0) return nullptr;
  BusPointer bus(rawBus);
  auto stop = WakeupPipe::create();
  if (!stop) return nullptr;
  std::unique_ptr<LogindSleepWatcher> watcher(
      new LogindSleepWatcher(center, std::move(queue), std::move(bus), stop.take()));
  // A floating match lives as long as the bus; the watcher owns both.
  if (sd_bus_add_match(watcher->bus_.get(), nullptr, kPrepareForSleepMatch, &onPrepareForSleep,
                       &watcher->destination_) < 0) {
    return nullptr;
  }
  watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
  return watcher;
}

LogindSleepWatcher::LogindSleepWatcher(NotificationCenter& center,
                                       std::shared_ptr<DispatchQueue> queue, BusPointer bus,
                                       WakeupPipe stop)
    : destination_{center, std::move(queue)}, bus_(std::move(bus)), stop_(std::move(stop)) {}

LogindSleepWatcher::~LogindSleepWatcher() {
  stop_.wake();
  if (thread_.joinable()) thread_.join();
}

void LogindSleepWatcher::announce(NotificationCenter& center, DispatchQueue& queue,
                                  bool goingToSleep) {
  queue.async([&center, goingToSleep] {
    center.post(goingToSleep ? NotificationCenter::kWorkspaceWillSleepNotification
                             : NotificationCenter::kWorkspaceDidWakeNotification);
  });
}

void LogindSleepWatcher::run() {
  for (;;) {
    int processed;
    // Handles every message that is ready before waiting again.
    do {
      processed = sd_bus_process(bus_.get(), nullptr);
    } while (processed > 0);
    // The bus is gone (logind or the bus daemon restarted): nothing more will come.
    if (processed < 0) return;

    const int fd = sd_bus_get_fd(bus_.get());
    const int events = sd_bus_get_events(bus_.get());
    if (fd < 0 || events < 0) return;
    pollfd entries[2] = {{fd, static_cast<short>(events), 0}, {stop_.readFd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[1].revents != 0) return;
  }
}

}  // namespace platform
