// A second process for the connection engine tests.
//   peer <service id> <count>: prints "ready" once it watches the service, then each
//     status it sees change, one per line, and ends with status 0 after <count> of them
//     (3 after a long wait, 1 when the service cannot be watched).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/netconfig/ServiceConnection.h"

namespace {

// Only a broken test waits this long.
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int count = std::atoi(argv[2]);
  std::mutex mutex;
  std::condition_variable changed;
  int seen = 0;
  auto connection =
      platform::netconfig::ServiceConnection::create(argv[1], [&](std::int32_t status) {
        std::printf("%d\n", status);
        std::fflush(stdout);
        std::lock_guard lock(mutex);
        ++seen;
        changed.notify_all();
      });
  if (!connection || connection->setDispatchQueue(platform::DispatchQueue::create("peer.status"))) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock lock(mutex);
  const bool done = changed.wait_for(lock, kGiveUpAfter, [&] { return seen >= count; });
  lock.unlock();
  connection.reset();
  return done ? 0 : 3;
}
