#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace platform::netutils {

class ReachabilityDelegate {
 public:
  virtual ~ReachabilityDelegate() = default;
  // 0: not reachable; any other value: reachable by some way.
  virtual void reachabilityStatusDidChange(int status) = 0;
};

// Tells its delegates when the network's reachability status changes. Whoever watches
// the network feeds it through setStatus().
class ReachabilityManager {
 public:
  ReachabilityManager() = default;
  ReachabilityManager(const ReachabilityManager&) = delete;
  ReachabilityManager& operator=(const ReachabilityManager&) = delete;

  // Delegates are held weakly; one that is gone is skipped.
  void addDelegate(std::weak_ptr<ReachabilityDelegate> delegate);
  // Tells every delegate, on the calling thread, when `status` differs from the last one.
  void setStatus(int status);
  int status() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<ReachabilityDelegate>> delegates_;
  int status_ = 0;
};

}  // namespace platform::netutils
