// A second process for the distributed notification tests.
//   peer listen <name> <count>: prints "ready" once it observes, then "<name> <user
//     information>" for each of the next <count> notifications named <name>, and ends
//     with status 0 (3 after a long wait).
//   peer post <name>: posts <name> with the user information {"from": "peer"}.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/distnotify/DistributedNotificationCenter.h"

namespace {

// Only a broken test waits this long.
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

int listen(const std::string& name, int count) {
  auto center = platform::DistributedNotificationCenter::create();
  if (!center) {
    std::fprintf(stderr, "%s\n", center.error().fullDescription().c_str());
    return 1;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int received = 0;
  const auto registration = center.value()->addObserver(
      name,
      [&](const platform::Notification& notification) {
        std::printf("%s %s\n", notification.name.c_str(),
                    platform::PropertyValue(notification.userInfo).description().c_str());
        std::fflush(stdout);
        std::lock_guard lock(mutex);
        ++received;
        changed.notify_all();
      },
      platform::DispatchQueue::create("peer.notifications"));
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, kGiveUpAfter, [&] { return received >= count; }) ? 0 : 3;
}

int post(const std::string& name) {
  auto center = platform::DistributedNotificationCenter::create();
  if (!center) {
    std::fprintf(stderr, "%s\n", center.error().fullDescription().c_str());
    return 1;
  }
  if (auto error = center.value()->post(name, {{"from", platform::PropertyValue("peer")}})) {
    std::fprintf(stderr, "%s\n", error->fullDescription().c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && argc == 4) return listen(argv[2], std::atoi(argv[3]));
  if (mode == "post" && argc == 3) return post(argv[2]);
  std::fprintf(stderr, "usage: %s listen <name> <count> | post <name>\n", argv[0]);
  return 64;
}
