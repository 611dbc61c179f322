/*
 * Decides which queued requests may run under the global and per-host limits. add() queues a
 * request under its host with a rising arrival number. takeStartable() moves the oldest eligible
 * queue heads to running, and remove() frees a slot or a queue place. requests_ holds each id's
 * host and running flag, while hosts_ holds each host's count and queue.
 */
#include "platform/frameworks/URLSessionNetworking/RequestScheduler.h"

#include <algorithm>
#include <utility>

namespace platform::urlsession {

RequestScheduler::RequestScheduler(Limits limits) : limits_(limits) {}

void RequestScheduler::add(Id id, std::string host) {
  hosts_[host].waiting.emplace_back(arrivals_++, id);
  requests_.emplace(id, std::make_pair(std::move(host), false));
}

void RequestScheduler::remove(Id id) {
  const auto request = requests_.find(id);
  if (request == requests_.end()) return;
  const auto host = hosts_.find(request->second.first);
  if (request->second.second) {
    --host->second.running;
    --running_;
  } else {
    auto& waiting = host->second.waiting;
    waiting.erase(std::find_if(waiting.begin(), waiting.end(),
                               [id](const auto& entry) { return entry.second == id; }));
  }
  // A host with nothing running or waiting is dropped, so takeStartable() only scans hosts that
  // have requests.
  if (host->second.running == 0 && host->second.waiting.empty()) hosts_.erase(host);
  requests_.erase(request);
}

std::vector<RequestScheduler::Id> RequestScheduler::takeStartable() {
  std::vector<Id> startable;
  while (running_ < limits_.inFlight) {
    // The oldest head among the hosts with a free slot.
    Host* next = nullptr;
    for (auto& [name, host] : hosts_) {
      if (host.waiting.empty() || host.running >= limits_.perHost) continue;
      // Only queue heads are compared. If host A's head arrived 7th and host B's 3rd, B's request
      // starts first.
      if (!next || host.waiting.front().first < next->waiting.front().first) next = &host;
    }
    if (!next) break;
    const Id id = next->waiting.front().second;
    next->waiting.pop_front();
    ++next->running;
    ++running_;
    // The flag tells remove() to free a running slot instead of searching a queue.
    requests_.at(id).second = true;
    startable.push_back(id);
  }
  return startable;
}

}  // namespace platform::urlsession
