#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::urlsession {

// Which requests may run: at most `inFlight` at once and `perHost` to any one host; the
// others wait, each host's in the order they came, and a free slot goes to the oldest
// request that may take it. A host that holds its slots holds back only its own requests.
// Not thread-safe: its owner locks.
class RequestScheduler {
 public:
  using Id = std::uint64_t;
  struct Limits {
    std::size_t inFlight;
    std::size_t perHost;
  };

  explicit RequestScheduler(Limits limits);

  // `id` is new; `host` names the host and port it goes to.
  void add(Id id, std::string host);
  // Forgets a request, waiting or running; its slot is free again. Unknown ids are ignored.
  void remove(Id id);
  // The waiting requests that may run now, oldest first; from now on they count as running.
  std::vector<Id> takeStartable();

  std::size_t running() const { return running_; }
  std::size_t waiting() const { return requests_.size() - running_; }

 private:
  struct Host {
    std::size_t running = 0;
    // (arrival order, id)
    std::deque<std::pair<std::uint64_t, Id>> waiting;
  };

  const Limits limits_;
  std::uint64_t arrivals_ = 0;
  std::size_t running_ = 0;
  // Each request's host, and whether it runs.
  std::unordered_map<Id, std::pair<std::string, bool>> requests_;
  std::map<std::string, Host> hosts_;
};

}  // namespace platform::urlsession
