#include "bench/agent_startup/ServiceProbe.h"

#include <poll.h>

#include <algorithm>
#include <thread>

#include "platform/runtime/LocalSocket.h"

namespace bench {
namespace {

// Between two connection attempts: fine enough for figures in milliseconds, and the
// prober leaves the processor to the program it waits for.
constexpr std::chrono::microseconds kRetryInterval{100};
// How often a wait for the server's answer checks that the server still runs.
constexpr std::chrono::milliseconds kLivenessInterval{10};

}  // namespace

platform::UniqueFd ServiceProbe::connectWhenListening(const std::string& socketPath,
                                                      LaunchedProcess& process,
                                                      Clock::time_point deadline) {
  while (Clock::now() < deadline && process.running()) {
    auto socket = platform::connectLocalSocket(socketPath, platform::SocketType::stream);
    if (socket) return socket.take();
    std::this_thread::sleep_for(kRetryInterval);
  }
  return {};
}

bool ServiceProbe::waitUntilServed(int fd, LaunchedProcess& process, Clock::time_point deadline) {
  while (Clock::now() < deadline && process.running()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{fd, POLLIN, 0};
    const int ready =
        ::poll(&watched, 1,
               static_cast<int>(
                   std::clamp(left, std::chrono::milliseconds(0), kLivenessInterval).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace bench
