#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

// A named queue of operations that run one at a time, in the order they were added,
// on a serial queue of its own. Unlike a dispatch queue it can be created suspended,
// its suspension is a plain switch (suspending twice needs one resume), operations
// that have not started can be cancelled, and a caller can wait until it is idle.
class OperationQueue {
 public:
  using Operation = std::function<void()>;

  static std::shared_ptr<OperationQueue> create(std::string name, bool suspended = false);

  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  const std::string& name() const { return name_; }

  void addOperation(Operation operation);
  // An operation that is running finishes; none starts until resume().
  void suspend();
  void resume();
  bool isSuspended() const;
  // Drops every operation that has not started; a running one finishes.
  void cancelAllOperations();
  // Operations added and not yet finished, the running one included.
  std::size_t operationCount() const;
  // Blocks until no operation is queued or running. Waits for ever on a suspended
  // queue that still holds operations; never call it from one of its operations.
  void waitUntilAllOperationsAreFinished();

 private:
  struct State;

  OperationQueue(std::string name, bool suspended);

  const std::string name_;
  const std::shared_ptr<State> state_;
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform
